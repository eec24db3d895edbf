import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { iconFontPlugin } from './tools/icon-font.ts';

// The entry script evaluates the application's code only once the page's first request is
// answered; its fetch need not wait for that. The entry page names the application and the
// root view (with the chunks they import) as module preloads, and their style sheets as the
// page's own, so they arrive while the first reply is on its way: a style sheet first asked
// for by the root view's import would be one more round trip, after the reply, before the
// root view exists.
function preloadStartCode(): Plugin {
  const starts = ['/src/app.ts', '/src/views/shell/RootView.svelte'];
  return {
    name: 'kelvane-preload-start-code',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const chunks = Object.values(bundle).flatMap((c) => (c.type === 'chunk' ? [c] : []));
        const entry = ctx.chunk?.fileName;
        const files: string[] = [];
        const add = (fileName: string) => {
          const chunk = bundle[fileName];
          if (!chunk || chunk.type !== 'chunk' || fileName === entry || files.includes(fileName)) return;
          for (const dep of chunk.imports) add(dep);
          files.push(fileName);
        };
        for (const start of starts) {
          const chunk = chunks.find((c) => c.facadeModuleId?.endsWith(start));
          if (!chunk) throw new Error(`no chunk for ${start}`);
          add(chunk.fileName);
        }
        const styles = new Set<string>();
        for (const f of files) {
          const chunk = bundle[f];
          if (chunk.type === 'chunk') for (const css of chunk.viteMetadata?.importedCss ?? []) styles.add(css);
        }
        return [
          ...[...styles].map((f) => ({
            tag: 'link',
            attrs: { rel: 'stylesheet', crossorigin: true, href: `/${f}` },
            injectTo: 'head' as const,
          })),
          ...files.map((f) => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` },
            injectTo: 'head' as const,
          })),
        ];
      },
    },
  };
}

export default defineConfig({
  // Absolute asset paths: the host answers every path with the entry page, so relative
  // ones would break on any page address other than "/".
  base: '/',
  plugins: [svelte(), svelteTesting(), iconFontPlugin(), preloadStartCode()],
  build: {
    outDir: 'build',
    emptyOutDir: true,
    // Every host's web view preloads modules itself; the polyfill would only ship dead code.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        // Every chunk names the files it imports, and a hash's letters do not compress:
        // eight hex digits carry less of them than eight base64 ones and still tell the
        // two dozen files and their versions apart.
        hashCharacters: 'hex',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
});
