// The district's page: every site of the server, and the emergency for chosen sites.
'use strict';

(() => {
  const { $, api, ask, can, setText, handlers } = Belvox;
  const lostAfterSeconds = 30;
  const labels = ['选择', '学校', '紧急状态', '正在播放', '下一个节目', '自动播放', '警告', '服务器', '最后信号', '控制台'];
  // The sites ticked, by database; kept while the table is drawn again.
  const picked = new Set();

  function cell(tr, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    tr.appendChild(td);
    return td;
  }

  function siteName(s) {
    return s.siteName || s.database;
  }

  // What the district ordered at the site and whether the site took it up.
  function orderText(s) {
    const o = s.order || {};
    if (!o.seq) return '';
    const what = o.on ? '区县启动' : '区县解除';
    return what + ' ' + (o.issuedAt || '').slice(11) + '（' + (o.issuedBy || '') + '）' +
      (o.taken ? '：' + (o.takenNote || '已接收') : '：等待学校接收');
  }

  function pickedSites() {
    const sites = (handlers.lastSites && handlers.lastSites.sites) || [];
    return sites.filter((s) => picked.has(s.database));
  }

  function showPicked() {
    const chosen = pickedSites();
    const sites = (handlers.lastSites && handlers.lastSites.sites) || [];
    $('pickAll').checked = sites.length > 0 && chosen.length === sites.length;
    setText('districtEmergencyText', chosen.length === 0 ? '选择学校后可启动或解除紧急状态'
      : '已选 ' + chosen.length + ' 所学校：' + chosen.map(siteName).join('、'));
    $('districtEmergencyStart').disabled = chosen.length === 0;
    $('districtEmergencyEnd').disabled = chosen.length === 0;
  }

  async function order(on) {
    const chosen = pickedSites();
    if (chosen.length === 0) return;
    const names = chosen.map(siteName).join('、');
    const question = on
      ? '您确定要对 ' + chosen.length + ' 所学校（' + names + '）启动紧急状态吗？紧急提示会立即在这些学校播放并定时重复，所有节目暂停，直到解除。'
      : '您确定要对 ' + chosen.length + ' 所学校（' + names + '）解除紧急状态吗？解除提示会立即播放，之后节目继续。';
    if (!(await ask(question))) return;
    setText('districtEmergencyResult', '');
    const all = (handlers.lastSites.sites || []).length === chosen.length;
    try {
      const data = await api('POST', '/api/district/emergency',
        all ? { on, all: true } : { on, sites: chosen.map((s) => s.database) });
      const failed = data.sites.filter((o) => !o.ok);
      setText('districtEmergencyResult', failed.length === 0 ? ''
        : failed.length + ' 所学校未能通知：' + failed.map((o) => o.database + '（' + o.error + '）').join('；'));
    } catch (e) {
      setText('districtEmergencyResult', e.message);
    }
  }

  handlers.sites = (data) => {
    handlers.lastSites = data;
    setText('serverError', data.error || '');
    $('districtEmergency').classList.toggle('hidden', !can('emergency'));
    const body = $('siteRows');
    body.textContent = '';
    let lost = 0, failing = 0, emergencies = 0;
    const known = new Set(data.sites.map((s) => s.database));
    for (const database of Array.from(picked)) if (!known.has(database)) picked.delete(database);
    // The schools that need looking at first, then by name (学校2 before 学校10).
    const trouble = (s) => (s.emergency ? 8 : 0) + (s.lost ? 4 : 0) + (s.outage ? 2 : 0) +
      (s.failures > 0 || s.autoPlayOff ? 1 : 0);
    const sites = data.sites.slice().sort((a, b) => trouble(b) - trouble(a) ||
      siteName(a).localeCompare(siteName(b), 'zh-CN', { numeric: true }));
    for (const s of sites) {
      const tr = document.createElement('tr');
      tr.dataset.database = s.database;
      const isLost = !!s.lost;
      if (isLost) lost++;
      if (s.failures > 0) failing++;
      if (s.emergency) emergencies++;
      if (isLost || s.failures > 0 || s.outage || s.autoPlayOff) tr.className = 'problem';
      if (s.emergency) tr.className = 'inEmergency';
      const pick = document.createElement('td');
      pick.className = 'pick';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = picked.has(s.database);
      box.setAttribute('aria-label', '选择' + siteName(s));
      box.onchange = () => {
        if (box.checked) picked.add(s.database); else picked.delete(s.database);
        showPicked();
      };
      pick.appendChild(box);
      tr.appendChild(pick);
      cell(tr, siteName(s));
      // The site's own state, and under it the district's last order.
      const state = cell(tr, s.emergency ? s.emergency.replace(/^紧急状态：/, '') : (isLost ? '未知' : '无'),
        'emergencyCell');
      const ordered = orderText(s);
      if (ordered) {
        const line = document.createElement('div');
        line.className = 'order' + (s.order.taken ? '' : ' orderWaiting');
        line.textContent = ordered;
        state.appendChild(line);
      }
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
      for (const [i, td] of Array.from(tr.children).entries()) td.dataset.label = labels[i];
      body.appendChild(tr);
    }
    setText('summary', data.sites.length + ' 所学校，' +
      (emergencies > 0 ? emergencies + ' 所处于紧急状态，' : '') + lost + ' 所失联，' + failing +
      ' 所有警告（超过 ' + lostAfterSeconds + ' 秒没有信号即为失联）');
    showPicked();
  };

  document.addEventListener('DOMContentLoaded', () => {
    $('pickAll').onchange = () => {
      const sites = (handlers.lastSites && handlers.lastSites.sites) || [];
      picked.clear();
      if ($('pickAll').checked) for (const s of sites) picked.add(s.database);
      handlers.sites(handlers.lastSites || { sites: [] });
    };
    $('districtEmergencyStart').onclick = () => order(true);
    $('districtEmergencyEnd').onclick = () => order(false);
  });
})();
