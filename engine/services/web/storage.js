// Until the storage tabs are built, the page shows the Agents tab alone.
(() => {
  const tarn = window.tarn;
  if (!tarn) return;
  const tab = tarn.$("tab-agents");
  tab.setAttribute("aria-selected", "true");
  tab.tabIndex = 0;
  tarn.$("view-agents").hidden = false;
  document.body.dataset.tab = "agents";
  tarn.shown();
})();
