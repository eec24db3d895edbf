// Builds the echo program's page once for the whole run (into a temporary folder).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';

const here = path.dirname(fileURLToPath(import.meta.url));

export default async function setup(project: TestProject) {
  const { build } = await import('vite');
  const out = mkdtempSync(path.join(tmpdir(), 'kelvane-e2e-page-'));
  await build({
    root: path.join(here, 'page'),
    base: '/',
    logLevel: 'warn',
    configFile: false,
    build: { outDir: out, emptyOutDir: true },
  });
  project.provide('pageDir', out);
  return () => rmSync(out, { recursive: true, force: true });
}

declare module 'vitest' {
  export interface ProvidedContext {
    pageDir: string;
  }
}
