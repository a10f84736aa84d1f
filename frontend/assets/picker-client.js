// The interface's side of a Google Drive selection: it frames the picker page in a sandbox that
// allows scripts and nothing else (so the page's origin is opaque), hands it the Drive selection
// session in one message, and ends the selection with the picked file ids, an empty list when the
// member cancels, or an error whose message is meant for the member.

export const DRIVE_SELECTION_EXPIRED = "The Drive selection session expired. Start again.";
export const DRIVE_PICKER_LOAD_FAILED = "Google Picker could not be loaded. Try again.";
export const DRIVE_SELECTION_INVALID = "Google returned an invalid file selection.";
export const DRIVE_SELECTION_TIMED_OUT = "Drive selection timed out. Start again.";
export const DRIVE_SELECTION_NOT_OPENED = "Drive selection could not be opened.";

export const MAX_DRIVE_FILE_IDS = 1000;
export const MAX_DRIVE_SELECTION_MS = 600000;

const FILE_ID = /^[A-Za-z0-9_-]{1,1000}$/;
const PICKER_FILE = "google-drive-picker.html";

// Inside the desktop shell the page comes from the shell's `yelt-picker` scheme; elsewhere from
// the interface's own assets.
export function pickerFrameAddress(inShell = Boolean(window.__YELT_BRIDGE__)) {
  return inShell ? `yelt-picker://localhost/${PICKER_FILE}` : `/${PICKER_FILE}`;
}

// Only the picker frame's own messages count: sent by its window, from an opaque origin, and
// carrying an object.
export function isPickerFrameMessage(event, frameWindow) {
  return (
    event.source === frameWindow &&
    event.origin === "null" &&
    typeof event.data === "object" &&
    event.data !== null
  );
}

// A valid selection: at most 1000 ids, each a string that Drive's id rule allows.
export function validFileIds(fileIds) {
  return (
    Array.isArray(fileIds) &&
    fileIds.length <= MAX_DRIVE_FILE_IDS &&
    fileIds.every((id) => typeof id === "string" && FILE_ID.test(id))
  );
}

const expiryTime = (expiresAt) =>
  typeof expiresAt === "number" ? expiresAt : Date.parse(String(expiresAt));

// The time the selection may stay open: the session's remaining time, from 1 ms to 10 minutes.
export function selectionTimeout(expiresAt, now) {
  return Math.min(MAX_DRIVE_SELECTION_MS, Math.max(1, expiryTime(expiresAt) - now));
}

const defaults = {
  frameAddress: () => pickerFrameAddress(),
  now: () => Date.now(),
  makeNonce: () => crypto.randomUUID(),
  setTimer: (run, ms) => window.setTimeout(run, ms),
  clearTimer: (id) => window.clearTimeout(id),
};

// Opens one Drive selection for `session` (at least appId, developerKey, oauthToken and
// expiresAt, in milliseconds since 1970 or as a date text). Resolves with the picked ids (empty
// when nothing was picked) and rejects with an Error carrying one of the texts above. `options`
// may replace the frame's address, the clock, the nonce and the timer.
export function selectDriveFiles(session, options = {}) {
  const { frameAddress, now, makeNonce, setTimer, clearTimer } = { ...defaults, ...options };
  return new Promise((resolve, reject) => {
    const openedAt = now();
    if (!session || !(expiryTime(session.expiresAt) > openedAt)) {
      reject(new Error(DRIVE_SELECTION_EXPIRED));
      return;
    }

    const previousFocus = document.activeElement;
    const frame = document.createElement("iframe");
    frame.title = "Select Google Drive files";
    frame.setAttribute("sandbox", "allow-scripts");
    Object.assign(frame.style, {
      position: "fixed",
      inset: "0",
      width: "100%",
      height: "100%",
      border: "none",
      background: "#fff",
      zIndex: "10000",
    });
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.textContent = "Cancel Drive selection";
    Object.assign(cancel.style, {
      position: "fixed",
      top: "12px",
      right: "12px",
      zIndex: "10001",
    });

    const nonce = makeNonce();
    let initSent = false;
    let ended = false;
    let timer;

    const finish = (settle, value) => {
      if (ended) {
        return;
      }
      ended = true;
      clearTimer(timer);
      window.removeEventListener("message", onMessage);
      window.removeEventListener("keydown", onKey);
      frame.remove();
      cancel.remove();
      if (previousFocus && typeof previousFocus.focus === "function") {
        previousFocus.focus();
      }
      settle(value);
    };
    const succeed = (ids) => finish(resolve, ids);
    const fail = (message) => finish(reject, new Error(message));

    function onMessage(event) {
      if (!isPickerFrameMessage(event, frame.contentWindow)) {
        return;
      }
      const data = event.data;
      if (data.type === "yelt-picker-ready") {
        if (!initSent) {
          initSent = true;
          frame.contentWindow.postMessage(
            { type: "yelt-picker-init", nonce, session, origin: window.location.origin },
            "*",
          );
        }
        return;
      }
      if (!initSent || data.nonce !== nonce) {
        return;
      }
      if (data.type === "yelt-picker-error") {
        fail(DRIVE_PICKER_LOAD_FAILED);
      } else if (data.type === "yelt-picker-result") {
        if (validFileIds(data.fileIds)) {
          succeed([...data.fileIds]);
        } else {
          fail(DRIVE_SELECTION_INVALID);
        }
      }
    }
    function onKey(event) {
      if (event.key === "Escape") {
        succeed([]);
      }
    }

    window.addEventListener("message", onMessage);
    window.addEventListener("keydown", onKey);
    cancel.addEventListener("click", () => succeed([]));
    frame.addEventListener("error", () => fail(DRIVE_SELECTION_NOT_OPENED));
    timer = setTimer(
      () => fail(DRIVE_SELECTION_TIMED_OUT),
      selectionTimeout(session.expiresAt, openedAt),
    );
    frame.src = frameAddress();
    document.body.append(frame, cancel);
    cancel.focus();
  });
}
