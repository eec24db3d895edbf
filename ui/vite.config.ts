import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { iconFontPlugin } from './tools/icon-font.ts';

export default defineConfig({
  // Absolute asset paths: the host answers every path with the entry page, so relative
  // ones would break on any page address other than "/".
  base: '/',
  plugins: [svelte(), svelteTesting(), iconFontPlugin()],
  build: { outDir: 'build', emptyOutDir: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
});
