// Benchmarks of the web UI's pure code. Run from ui/:
//   npx vitest bench --run --config ../bench/ui/vitest.config.ts
import { fileURLToPath } from "node:url";
import path from "node:path";
// Only a type import: vitest lives in ui/node_modules, out of this file's reach at run time.
import type { ViteUserConfig } from "vitest/config";

const here = path.dirname(fileURLToPath(import.meta.url));

export default {
  root: here,
  test: {
    environment: "node",
    benchmark: { include: ["**/*.bench.ts"] },
  },
} satisfies ViteUserConfig;
