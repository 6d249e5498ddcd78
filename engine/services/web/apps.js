// The Apps tab. Until its lists are built, the tab shows its heading and the
// scan display.

function renderApps() {
  const view = clear($("view-apps"));
  view.append(vhead("Apps"));
  scanState(view, "Your apps");
}
