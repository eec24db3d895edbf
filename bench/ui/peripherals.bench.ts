// The peripherals panel reads the battery tool's whole history again every 15 s: parsing
// 100 000 lines and working out both devices' tiles and estimate has to stay well under
// 40 ms.
import { bench, describe } from "vitest";
import {
  DEVICES,
  deviceView,
  parseHistory,
  parseState,
} from "../../ui/src/views/popup/panels/peripherals";

const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
const LINES = 100_000;

// Both devices every 12 s, oldest first, falling slowly, with the tool's seven fraction digits.
function historyText(): string {
  const out = ["time,device,percent,charging"];
  for (let i = 0; i < LINES; i++) {
    const at = NOW - (LINES - i) * 6_000;
    const device = i % 2 === 0 ? "mouse" : "headset";
    const percent = 100 - Math.floor((i / LINES) * 80);
    out.push(
      `${new Date(at).toISOString().replace("Z", "1234Z")},${device},${percent},0`,
    );
  }
  return "\uFEFF" + out.join("\r\n") + "\r\n";
}

const text = historyText();
const state = JSON.stringify({
  mouse: {
    percent: 20,
    charging: 0,
    online: 1,
    present: true,
    updated: new Date(NOW).toISOString(),
  },
  headset: {
    percent: 20,
    charging: 0,
    online: 1,
    present: true,
    updated: new Date(NOW).toISOString(),
  },
});

describe("battery history", () => {
  bench(
    "parse 100 000 lines and compute both devices",
    () => {
      const history = parseHistory(text);
      const devices = parseState(state);
      for (const d of DEVICES) deviceView(d.key, devices, history[d.key], NOW);
    },
    { time: 3000 },
  );
  // The speed of the machine itself, to read the figure above against: a loaded shared
  // machine can be many times slower than a desktop.
  bench("reference: 100 000 small objects", () => {
    const list: { at: number; percent: number; charging: number }[] = [];
    for (let i = 0; i < LINES; i++)
      list.push({ at: i, percent: i % 100, charging: 0 });
  });
});
