declare global {
  interface Window {
    /** Set once the root view exists; read only by the entry page's watchdog. */
    __cvReady?: boolean;
    /** End-to-end test switch that makes the route fail (see views/shell/boot.ts). */
    __cvTestFail?: string;
    /** The bridge connection the entry page opened before the code arrived, with the frames
     *  it received meanwhile; the transport takes it over (lib/shell/browser.ts). */
    __cvBridge?: { socket: WebSocket; frames: unknown[]; requests?: string[]; sent?: boolean; wake?: () => void };
    /** performance.now() when the settings window first drew a page. */
    __cvSettingsDrawn?: number;
  }
}

export {};
