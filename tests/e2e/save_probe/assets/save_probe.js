// Saves an original through the shell's bridge as the interface does: begin (the shell shows
// its Save dialog), the bytes in chunks, then finish with the announced length and SHA-256.
// Every outcome is written as a line of text, which the end-to-end test reads through the
// accessibility bus. The bytes are a fixed pattern the test can make again.
const bridge = window.__YELT_BRIDGE__;
const log = document.getElementById("log");
const counts = {};

const total = 4 * 1024 * 1024 + 321;
const chunkSize = 512 * 1024;

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  log.append(line);
}

function pattern(length) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) {
    bytes[i] = (i * 31 + 7) % 251;
  }
  return bytes;
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
}

function errorText(error) {
  return typeof error === "string" ? error : JSON.stringify(error);
}

const bytes = pattern(total);
const digest = crypto.subtle.digest("SHA-256", bytes).then(hex);

// Writes chunks [0, upTo) of the pattern; gives the seconds the writes took.
async function writeChunks(sessionId, upTo) {
  let seconds = 0;
  for (let at = 0; at < upTo; at += chunkSize) {
    const chunk = Array.from(bytes.subarray(at, Math.min(upTo, at + chunkSize)));
    const started = performance.now();
    await bridge.invoke("write_original_save", { sessionId, bytes: chunk });
    seconds += (performance.now() - started) / 1000;
  }
  return seconds;
}

// One press of a button: begin, then `work` with the session id. Every outcome is one line
// starting with the button's word and its press count ("save 2: ...").
async function run(word, command, work) {
  counts[word] = (counts[word] || 0) + 1;
  const label = `${word} ${counts[word]}`;
  try {
    const sessionId = await bridge.invoke(command, {
      name: "original.bin",
      sha256: await digest,
      byteLength: total,
    });
    if (sessionId === null) {
      note(`${label}: cancelled`);
      return;
    }
    note(`${label}: ${await work(sessionId)}`);
  } catch (error) {
    note(`${label}: error: ${errorText(error)}`);
  }
}

document.getElementById("save").addEventListener("click", () =>
  run("save", "begin_original_save", async (sessionId) => {
    const seconds = await writeChunks(sessionId, total);
    const path = await bridge.invoke("finish_original_save", { sessionId });
    const rate = (total / (1024 * 1024) / seconds).toFixed(1);
    return `saved ${total} bytes sha256 ${await digest} at ${rate} MB/s to ${path}`;
  }),
);

document.getElementById("part").addEventListener("click", () =>
  run("part", "begin_original_save", async (sessionId) => {
    await writeChunks(sessionId, 2 * chunkSize);
    return `wrote ${2 * chunkSize} bytes and stopped`;
  }),
);

document.getElementById("import").addEventListener("click", () =>
  run("import", "begin_import_original_save", async () => "unexpectedly staged"),
);

// "Save, finish later" writes every chunk, says so, and waits for "Finish the save"; after the
// finish it tries one chunk more, as a page that did not know its save had ended would.
let finishPressed = null;
document.getElementById("finish").addEventListener("click", () => {
  if (finishPressed) {
    finishPressed();
  }
});
document.getElementById("staged").addEventListener("click", () =>
  run("later", "begin_original_save", async (sessionId) => {
    await writeChunks(sessionId, total);
    const pressed = new Promise((done) => {
      finishPressed = done;
    });
    note(`later ${counts.later}: written`);
    await pressed;
    let outcome;
    try {
      const path = await bridge.invoke("finish_original_save", { sessionId });
      outcome = `saved ${total} bytes sha256 ${await digest} to ${path}`;
    } catch (error) {
      outcome = `finish error: ${errorText(error)}`;
    }
    try {
      await bridge.invoke("write_original_save", { sessionId, bytes: [1] });
      return `${outcome}; later chunk: accepted`;
    } catch (error) {
      return `${outcome}; later chunk: error: ${errorText(error)}`;
    }
  }),
);

// A link whose answer has no document (the test's loopback server answers 204): the load starts
// and never commits, so this page stays and goes on. And a window for a sign-in's consent page,
// which the shell opens as a window of its own (the address need not answer).
document.getElementById("no-content").addEventListener("click", () => {
  window.location.href = "http://127.0.0.1:14761/no-content";
});
document.getElementById("consent").addEventListener("click", () => {
  window.open("https://127.0.0.1:9/consent", "_blank");
  note("consent asked");
});

// The recovery event, subscribed to from this module script as the start page does: the shell
// sends what its start-up scan found when the subscription is made.
bridge.listen("yelt:original-save-recovery", (event) =>
  note(`recovery: ${JSON.stringify(event.payload)}`),
);
// Once "Hold the quit" is pressed, the page hears the quit request and does not answer it (as
// an interface busy with something else would), until "Leave the page" sends it to another page.
let holdQuit = false;
document.getElementById("hold").addEventListener("click", () => {
  holdQuit = true;
  note("quit: will hold");
});
document.getElementById("leave").addEventListener("click", () => {
  window.location.assign("/left.html");
});
// "Open the page again" loads this page anew, as a new page of the program's own; the new page
// says so when it is ready, so that it is not taken for the one it replaced.
const openedAgain = new URLSearchParams(window.location.search).has("again");
document.getElementById("again").addEventListener("click", () => {
  window.location.assign("/index.html?again");
});

// The quit request is answered as the interface answers it: the page first puts down what it
// would flush (an export in the downloads folder, which the tests look for once the program has
// ended), then finishes the quit.
bridge
  .listen("yelt:quit-requested", async () => {
    if (holdQuit) {
      note("quit: requested, held");
      return;
    }
    try {
      await bridge.invoke("export_text", { name: "quit-flushed.txt", content: "flushed" });
    } finally {
      await bridge.invoke("finish_quit");
    }
  })
  .then(() => {
    document.getElementById("state").textContent = openedAgain
      ? "save probe ready again"
      : "save probe ready";
  });
