// Calls the shell's commands through the real bridge as the interface does, one button each:
// an export to the downloads folder, the purge of the workspace caches, three workspace saves
// (which need the cache key from the keyring) and an original save of 20 MiB in chunks. Every
// outcome is written as a line of text ("export 1: ..."), which the end-to-end test reads
// through the accessibility bus. The original's bytes are a fixed pattern the test can make
// again.
const bridge = window.__YELT_BRIDGE__;
const log = document.getElementById("log");
const counts = {};

const total = 20 * 1024 * 1024;
const chunkSize = 512 * 1024;

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  log.append(line);
}

function errorText(error) {
  return typeof error === "string" ? error : JSON.stringify(error);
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

const bytes = pattern(total);
const digest = crypto.subtle.digest("SHA-256", bytes).then(hex);

// One press: `work` gives the outcome, noted as "<word> <press count>: <outcome>".
function button(id, word, work) {
  document.getElementById(id).addEventListener("click", async () => {
    counts[word] = (counts[word] || 0) + 1;
    const label = `${word} ${counts[word]}`;
    try {
      note(`${label}: ${await work(label)}`);
    } catch (error) {
      note(`${label}: error: ${errorText(error)}`);
    }
  });
}

button("export", "export", async () => {
  const path = await bridge.invoke("export_binary", {
    name: "held.bin",
    bytes: Array.from(bytes.subarray(0, 65536)),
  });
  return `saved to ${path}`;
});

button("purge", "purge", async () => {
  await bridge.invoke("purge_workspaces");
  return "done";
});

button("vault", "workspaces", async () => {
  const data = JSON.stringify({ schemaVersion: 1, tenantId: "tenant-e2e" });
  const saves = [1, 2, 3].map(() =>
    bridge.invoke("save_workspace", { data, scope: "member-e2e" }).then(
      () => "saved",
      (error) => `error: ${errorText(error)}`,
    ),
  );
  return (await Promise.all(saves)).join(", ");
});

button("save", "save", async () => {
  const sessionId = await bridge.invoke("begin_original_save", {
    name: "original.bin",
    sha256: await digest,
    byteLength: total,
  });
  if (sessionId === null) {
    return "cancelled";
  }
  for (let at = 0; at < total; at += chunkSize) {
    const chunk = Array.from(bytes.subarray(at, Math.min(total, at + chunkSize)));
    await bridge.invoke("write_original_save", { sessionId, bytes: chunk });
  }
  const path = await bridge.invoke("finish_original_save", { sessionId });
  return `saved ${total} bytes sha256 ${await digest} to ${path}`;
});

bridge
  .listen("yelt:quit-requested", () => bridge.invoke("finish_quit"))
  .then(() => {
    document.getElementById("state").textContent = "thread probe ready";
  });
