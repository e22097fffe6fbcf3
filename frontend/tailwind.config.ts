import type { Config } from 'tailwindcss';

const themeColour = (name: string) => `hsl(var(--${name}) / <alpha-value>)`;

export default {
  darkMode: 'class',
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        border: themeColour('border'),
        input: themeColour('input'),
        ring: themeColour('ring'),
        background: themeColour('background'),
        foreground: themeColour('foreground'),
        ...Object.fromEntries(
          ['card', 'popover', 'primary', 'secondary', 'muted', 'accent', 'destructive'].map((name) => [
            name,
            { DEFAULT: themeColour(name), foreground: themeColour(`${name}-foreground`) },
          ]),
        ),
        // Chinese market convention: rises red, falls green.
        finance: {
          rise: '#ef4444',
          fall: '#22c55e',
          flat: '#94a3b8',
        },
      },
      borderRadius: {
        lg: 'var(--radius)',
        md: 'calc(var(--radius) - 2px)',
        sm: 'calc(var(--radius) - 4px)',
      },
      fontFamily: {
        sans: ['Inter', 'system-ui', '-apple-system', '"Segoe UI"', '"Noto Sans CJK SC"', '"PingFang SC"', '"Microsoft YaHei"', 'sans-serif'],
        mono: ['"JetBrains Mono"', 'ui-monospace', '"DejaVu Sans Mono"', 'Menlo', 'Consolas', 'monospace'],
      },
    },
  },
  plugins: [],
  // The utilities' default variables (shadow, ring, transform, filter: some forty of them)
  // go only on the elements whose classes read them, not on every element: declared on
  // `*`, they made each element's style heavier to resolve, which every filtering
  // keystroke and scrolled row paid for.
  experimental: { optimizeUniversalDefaults: true },
} satisfies Config;
