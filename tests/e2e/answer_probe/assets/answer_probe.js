// Exports a text through the shell's bridge as the interface does, and tries again, as a member
// would, when no answer comes within five seconds. Every outcome is a line of text, which the
// end-to-end test reads through the accessibility bus.
const bridge = window.__YELT_BRIDGE__;
const log = document.getElementById("log");

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  log.append(line);
}

function exportOnce() {
  const answered = bridge
    .invoke("export_text", { name: "report.txt", content: "a,b\n1,2\n" })
    .then(
      (value) => `saved ${value}`,
      (error) => `error ${typeof error === "string" ? error : JSON.stringify(error)}`,
    );
  const silence = new Promise((done) => setTimeout(() => done(null), 5000));
  return Promise.race([answered, silence]);
}

(async () => {
  note("answer probe ready");
  for (let attempt = 1; attempt <= 3; attempt += 1) {
    const outcome = await exportOnce();
    if (outcome !== null) {
      note(`export answered on attempt ${attempt}: ${outcome}`);
      return;
    }
    note(`export attempt ${attempt}: no answer`);
  }
  note("export never answered");
})();
