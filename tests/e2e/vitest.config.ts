// End-to-end tests: the echo program on the shell, shown through the browser host in
// Chromium. Run from ui/:  npx vitest run --config ../tests/e2e/vitest.config.ts
import { fileURLToPath } from 'node:url';
import path from 'node:path';
// Only a type import: vitest lives in ui/node_modules, out of this file's reach at run time.
import type { ViteUserConfig } from 'vitest/config';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '../../ui');

export default {
  root: here,
  resolve: {
    // The web toolchain lives in ui/node_modules, which is not above this folder.
    alias: {
      'playwright-core': path.join(ui, 'node_modules/playwright-core/index.mjs'),
      vite: path.join(ui, 'node_modules/vite/dist/node/index.js'),
    },
  },
  test: {
    environment: 'node',
    include: ['**/*.e2e.test.ts'],
    exclude: ['page/**', 'echo_app/**'],
    globalSetup: [path.join(here, 'global-setup.ts')],
    testTimeout: 60_000,
    // A loaded two-core machine may take seconds to show what an action changed: every
    // expect.poll waits as long as the harness's other waits do.
    expect: { poll: { timeout: 30_000, interval: 50 } },
    hookTimeout: 120_000,
    fileParallelism: false,
    // A real browser and program on a shared machine: a test that fails once runs once more
    // (the report still names it, see scripts/test), so one slow moment does not fail the run.
    retry: 1,
  },
} satisfies ViteUserConfig;
