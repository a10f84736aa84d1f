// A script of the program's own origin that only says it ran. The consent page of
// e2e_page_stays.sh asks for it and must never get it; the main window's page loads it before and
// after that.
window.ownScriptRan = true;
