// The application's own page tries a download of its own, then sends the main window to the
// test's outside page, which tries the rest (the test's server serves it on this port).
const outside = "http://127.0.0.1:14702/outside.html";
const state = document.getElementById("state");

const link = document.createElement("a");
link.download = "local-drop.sh";
link.href = URL.createObjectURL(new Blob(["echo from the local page\n"], { type: "text/plain" }));
document.body.append(link);
link.click();
state.textContent = "local download tried";

setTimeout(() => {
  window.location.href = outside;
}, 1000);
