/** One connected monitor as `settings_monitors` lists it, the primary one first. */
export interface SettingsMonitor {
  key: string;
  name: string;
  width: number;
  height: number;
  primary: boolean;
}
