// The district's page: every site of the server.
'use strict';

(() => {
  const { $, setText, handlers } = Belvox;
  const lostAfterSeconds = 30;

  function cell(tr, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    tr.appendChild(td);
    return td;
  }

  handlers.sites = (data) => {
    handlers.lastSites = data;
    setText('serverError', data.error || '');
    const body = $('siteRows');
    body.textContent = '';
    let lost = 0, failing = 0;
    // The schools that need looking at first, then by name (学校2 before 学校10).
    const trouble = (s) => (s.lost ? 4 : 0) + (s.outage ? 2 : 0) + (s.failures > 0 || s.autoPlayOff ? 1 : 0);
    const sites = data.sites.slice().sort((a, b) => trouble(b) - trouble(a) ||
      (a.siteName || a.database).localeCompare(b.siteName || b.database, 'zh-CN', { numeric: true }));
    for (const s of sites) {
      const tr = document.createElement('tr');
      tr.dataset.database = s.database;
      const isLost = !!s.lost;
      if (isLost) lost++;
      if (s.failures > 0) failing++;
      if (isLost || s.failures > 0 || s.outage || s.autoPlayOff) tr.className = 'problem';
      cell(tr, s.siteName || s.database);
      cell(tr, s.onAir);
      cell(tr, s.next);
      cell(tr, s.autoPlay);
      cell(tr, s.failures > 0 ? s.failures + ' 条：' + s.failureText : '无');
      cell(tr, s.outage || '正常');
      const age = s.ageSeconds < 0 ? '从未' : Math.round(s.ageSeconds) + ' 秒前';
      cell(tr, isLost ? '失联（' + age + '）' : age, isLost ? 'lost' : '');
      const link = document.createElement('td');
      if (s.consoleUrl && /^https?:\/\//.test(s.consoleUrl)) {
        const a = document.createElement('a');
        a.href = s.consoleUrl;
        a.rel = 'noopener noreferrer';
        a.target = '_blank';
        a.textContent = '打开';
        link.appendChild(a);
      } else {
        link.textContent = '—';
      }
      tr.appendChild(link);
      for (const [i, td] of Array.from(tr.children).entries()) {
        td.dataset.label = ['学校', '正在播放', '下一个节目', '自动播放', '警告', '服务器', '最后信号', '控制台'][i];
      }
      body.appendChild(tr);
    }
    setText('summary', data.sites.length + ' 所学校，' + lost + ' 所失联，' + failing + ' 所有警告（超过 ' + lostAfterSeconds + ' 秒没有信号即为失联）');
  };
})();
