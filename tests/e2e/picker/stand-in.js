// Plays the picker page for the interface side: announces itself, takes the init, and answers as
// the scenario in the address's fragment says.
(() => {
  const scenario = location.hash.slice(1);
  let inits = 0;
  let init = null;
  const reply = (type, fields, nonce = init.nonce) =>
    parent.postMessage({ type, nonce, ...fields }, "*");
  const ids = (count) => Array.from({ length: count }, (_, i) => `file_${i}-x`);

  const act = () => {
    switch (scenario) {
      case "echo-init": {
        const session = init.session || {};
        const ok =
          JSON.stringify(Object.keys(init)) === '["type","nonce","session","origin"]' &&
          typeof init.nonce === "string" &&
          init.nonce.length > 0 &&
          session.appId === "app-1" &&
          session.developerKey === "key-1" &&
          session.oauthToken === "token-1" &&
          session.extra === "kept" &&
          init.origin === "yelt-test://localhost";
        reply("yelt-picker-result", { fileIds: [ok ? "init-ok" : "init-bad"] });
        break;
      }
      case "result-1000":
        reply("yelt-picker-result", { fileIds: ids(1000) });
        break;
      case "result-1001":
        reply("yelt-picker-result", { fileIds: ids(1001) });
        break;
      case "result-empty":
        reply("yelt-picker-result", { fileIds: [] });
        break;
      case "bad-id-space":
        reply("yelt-picker-result", { fileIds: ["fine", "not fine"] });
        break;
      case "bad-id-long":
        reply("yelt-picker-result", { fileIds: ["a".repeat(1001)] });
        break;
      case "bad-id-type":
        reply("yelt-picker-result", { fileIds: ["fine", 42] });
        break;
      case "not-array":
        reply("yelt-picker-result", { fileIds: "fine" });
        break;
      case "error":
        reply("yelt-picker-error", { message: "Google Picker could not be loaded. Try again." });
        break;
      case "double-ready":
        reply("yelt-picker-result", { fileIds: [`inits-${inits}`] });
        break;
      case "forgery":
        // Asks the parent page to forge a reply from its own window first.
        parent.postMessage({ type: "stand-in-forge-now", nonceToForge: init.nonce }, "*");
        break;
      default:
        break;
    }
  };

  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source === window && data && data.type === "stand-in-act") {
      act();
      return;
    }
    if (event.source !== parent || !data) {
      return;
    }
    if (data.type === "yelt-picker-init") {
      inits += 1;
      if (inits === 1) {
        init = data;
        // Acts after every message already on its way here has arrived.
        window.postMessage({ type: "stand-in-act" }, "*");
      }
    } else if (data.type === "stand-in-go") {
      reply("yelt-picker-result", { fileIds: ["wrong"] }, "some-other-nonce");
      reply("yelt-picker-result", { fileIds: ["right"] });
    }
  });
  parent.postMessage({ type: "yelt-picker-ready" }, "*");
  if (scenario === "double-ready") {
    parent.postMessage({ type: "yelt-picker-ready" }, "*");
  }
})();
