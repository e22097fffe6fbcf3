/** The maker's website, a setting of the build. */
export const WEBSITE_URL: string = import.meta.env.VITE_VORLANE_WEBSITE_URL || 'https://vorlane.app';
