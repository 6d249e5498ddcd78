// The System Data tab. Until its breakdown is built, the tab shows its
// heading and the scan display.

function renderSystem() {
  const view = clear($("view-system"));
  view.append(vhead("System Data"));
  scanState(view, "System Data");
}
