// Compiler options of every component, read by the build, the unit tests and svelte-check.
import { createHash } from 'node:crypto';

// The scoping class of a component's style: "s-" and four letters or digits of its style's
// hash, a fifth of the compiler's default length (it stands on every styled element and in
// every selector). Two different style sheets that come out alike would share their rules,
// so that stops the build.
const scopes = new Map();
function cssHash({ css }) {
  const digest = createHash('sha256').update(css).digest('base64url').replace(/[-_]/g, '');
  const scope = `s-${digest.slice(0, 4)}`;
  const known = scopes.get(scope);
  if (known !== undefined && known !== css) {
    throw new Error(`two components' styles share the scoping class ${scope}: lengthen it in svelte.config.js`);
  }
  scopes.set(scope, css);
  return scope;
}

export default {
  compilerOptions: {
    // Every component in runes mode, so that the runtime's code for the older component
    // model stays out of the bundle.
    runes: true,
    discloseVersion: false,
    cssHash,
  },
};
