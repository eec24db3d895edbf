import { describe, it, expect } from 'vitest';

describe('toolchain', () => {
  it('runs in jsdom', () => {
    expect(typeof document.createElement).toBe('function');
  });
});
