export function readFixture(relativePath: string): Uint8Array;
export function hasPoppler(): boolean;
export function readWithPoppler(bytes: Uint8Array): { info: string; images: string };
