// Reloading goes through this object so tests can observe it (the browser's
// location.reload cannot be replaced).
export const page = {
  reload(): void {
    location.reload();
  },
};
