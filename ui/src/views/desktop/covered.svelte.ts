// Whether this desktop is wholly hidden by another program's window; animations pause meanwhile.
let covered = $state(false);

export const desktopCovered = {
  get value(): boolean {
    return covered;
  },
};

export function setDesktopCovered(flag: boolean): void {
  covered = flag;
  document.documentElement.classList.toggle('covered', flag);
}
