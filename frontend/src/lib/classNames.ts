import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/**
 * Joins conditional class lists into one class text. Of two utilities that
 * set the same property the later one wins, so a caller's classes override a
 * component's defaults.
 */
export function joinClassNames(...classLists: ClassValue[]): string {
  return twMerge(clsx(classLists));
}
