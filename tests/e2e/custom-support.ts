// What the custom widgets need of a test's stand-in desktop: a Windows folder whose System32
// holds the two shells' programs (the stand-in runs their texts through /bin/sh; only the
// names must be there) and a profile folder with the peripherals script, as environment
// variables for Program.start.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export function shellsEnv(root: string, options: { peripherals?: string } = {}): Record<string, string> {
  const system32 = path.join(root, 'Windows', 'System32');
  mkdirSync(system32, { recursive: true });
  for (const exe of ['cmd.exe', 'powershell.exe']) writeFileSync(path.join(system32, exe), '');
  const profile = path.join(root, 'profile');
  if (options.peripherals !== undefined) {
    const scripts = path.join(profile, '.config', 'ruru', 'scripts');
    mkdirSync(scripts, { recursive: true });
    writeFileSync(path.join(scripts, 'peripherals.ps1'), options.peripherals);
  }
  return { SystemRoot: path.join(root, 'Windows'), USERPROFILE: profile };
}
