// A page that the policy lets run (a module from the application's origin) beside an inline
// script that it must block. It takes the quit request without finishing the quit, so the test
// can see that the program stays open until the page finishes it, and it asks for an https
// window, which the shell opens as a consent window.
const bridge = window.__YELT_BRIDGE__;
const status = document.getElementById("module");
status.textContent = "module script ran";

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  document.getElementById("root").append(line);
}

bridge
  .listen("yelt:quit-requested", () => note("quit requested"))
  .then(
    () => {
      note("listening");
      window.open("https://127.0.0.1:9/consent", "_blank");
    },
    (error) => note(`listen failed: ${error}`),
  );
