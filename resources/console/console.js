// Belvox's web console: login, the live state of the day and the operator's actions.
'use strict';

const Belvox = (() => {
  const $ = (id) => document.getElementById(id);
  let session = null;
  let socket = null;
  let retryMs = 1000;
  const handlers = { state: null, banner: null, event: null, sites: null };

  function setText(id, text) {
    const el = $(id);
    if (el && el.textContent !== text) el.textContent = text;
  }

  async function api(method, path, body) {
    const options = { method, credentials: 'same-origin', headers: {} };
    if (method !== 'GET') {
      options.headers['X-CSRF-Token'] = session ? session.csrf : '';
      if (body !== undefined) {
        options.headers['Content-Type'] = 'application/json';
        options.body = JSON.stringify(body);
      }
    }
    const response = await fetch(path, options);
    let data = {};
    try { data = await response.json(); } catch (e) { data = {}; }
    if (response.status === 401 && path !== '/api/login') {
      showLogin();
    }
    if (!response.ok) {
      const error = new Error(data.error || ('请求失败（' + response.status + '）'));
      error.status = response.status;
      throw error;
    }
    return data;
  }

  // The window's question box: title "询问", buttons Yes and No.
  function ask(text) {
    return new Promise((resolve) => {
      setText('dialogText', text);
      const dialog = $('dialog');
      dialog.classList.remove('hidden');
      const done = (answer) => {
        dialog.classList.add('hidden');
        $('dialogYes').onclick = null;
        $('dialogNo').onclick = null;
        resolve(answer);
      };
      $('dialogYes').onclick = () => done(true);
      $('dialogNo').onclick = () => done(false);
      $('dialogNo').focus();
    });
  }

  function showLogin(message) {
    session = null;
    if (socket) { socket.onclose = null; socket.close(); socket = null; }
    $('consoleView').classList.add('hidden');
    $('loginView').classList.remove('hidden');
    setText('loginError', message || '');
  }

  function can(permission) {
    if (!session) return false;
    if (permission === 'control') return session.role === 'operator' || session.role === 'administrator';
    if (permission === 'administer') return session.role === 'administrator';
    if (permission === 'emergency') return session.role === 'emergency';
    return true;
  }

  function showConsole() {
    $('loginView').classList.add('hidden');
    $('consoleView').classList.remove('hidden');
    setText('userName', session.user + '（' + session.roleTitle + '）');
    if ($('siteName')) setText('siteName', session.site || '');
    document.body.classList.toggle('may-control', can('control'));
    document.body.classList.toggle('may-emergency', can('emergency'));
    if ($('controls')) $('controls').classList.toggle('hidden', !can('control'));
    $('admin').classList.toggle('hidden', !can('administer'));
    if (can('administer')) loadUsers();
    connectLive();
  }

  async function connectLive() {
    if (socket) return;
    let ticket;
    try {
      ticket = (await api('GET', '/api/live-ticket')).ticket;
    } catch (e) {
      if (e.status !== 401) retryLive();
      return;
    }
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(scheme + '//' + location.host + '/api/live?ticket=' + encodeURIComponent(ticket));
    socket.onopen = () => { retryMs = 1000; $('connection').classList.add('hidden'); };
    socket.onmessage = (message) => {
      let data;
      try { data = JSON.parse(message.data); } catch (e) { return; }
      if (data.type === 'state' && handlers.state) handlers.state(data.state);
      else if (data.type === 'banner' && handlers.banner) handlers.banner(data.banner);
      else if (data.type === 'event' && handlers.event) handlers.event(data.event);
      else if (data.type === 'sites' && handlers.sites) handlers.sites(data.sites);
    };
    socket.onclose = () => { socket = null; if (session) retryLive(); };
  }

  function retryLive() {
    setText('connection', '与 Belvox 的连接中断，正在重新连接…');
    $('connection').classList.remove('hidden');
    setTimeout(connectLive, retryMs);
    retryMs = Math.min(retryMs * 2, 30000);
  }

  async function loadUsers() {
    try {
      const data = await api('GET', '/api/users');
      const body = $('users');
      body.textContent = '';
      const select = $('newRole');
      if (!select.options.length) {
        const titles = { viewer: '查看', operator: '操作员', administrator: '管理员', emergency: '紧急广播' };
        for (const role of data.roles) {
          const option = document.createElement('option');
          option.value = role;
          option.textContent = titles[role] || role;
          select.appendChild(option);
        }
      }
      for (const user of data.users) {
        const tr = document.createElement('tr');
        const name = document.createElement('td');
        name.textContent = user.name;
        const role = document.createElement('td');
        role.textContent = user.roleTitle;
        const actions = document.createElement('td');
        if (user.name !== session.user) {
          const remove = document.createElement('button');
          remove.type = 'button';
          remove.textContent = '删除';
          remove.onclick = async () => {
            if (!(await ask('您确定要删除选中的这条记录吗？'))) return;
            try { await api('POST', '/api/users/remove', { name: user.name }); loadUsers(); }
            catch (e) { setText('adminError', e.message); }
          };
          actions.appendChild(remove);
        }
        tr.append(name, role, actions);
        body.appendChild(tr);
      }
    } catch (e) {
      setText('adminError', e.message);
    }
  }

  async function start() {
    $('loginForm').addEventListener('submit', async (event) => {
      event.preventDefault();
      $('loginButton').disabled = true;
      try {
        session = await api('POST', '/api/login', { name: $('loginName').value, password: $('loginPassword').value });
        $('loginPassword').value = '';
        showConsole();
      } catch (e) {
        setText('loginError', e.message);
      } finally {
        $('loginButton').disabled = false;
      }
    });
    $('logoutButton').addEventListener('click', async () => {
      try { await api('POST', '/api/logout'); } catch (e) { /* gone already */ }
      showLogin();
    });
    $('addUser').addEventListener('submit', async (event) => {
      event.preventDefault();
      try {
        await api('POST', '/api/users/add', { name: $('newName').value, role: $('newRole').value, password: $('newPassword').value });
        $('newName').value = ''; $('newPassword').value = '';
        setText('adminError', '');
        loadUsers();
      } catch (e) {
        setText('adminError', e.message);
      }
    });
    try {
      session = await api('GET', '/api/session');
      showConsole();
    } catch (e) {
      showLogin();
    }
  }

  document.addEventListener('DOMContentLoaded', start);
  return { $, api, ask, can, setText, handlers, get session() { return session; } };
})();

// Today's page of one site.
(() => {
  const { $, api, ask, can, setText, handlers } = Belvox;
  if (!document.getElementById('rows')) return;
  let state = null;
  const labels = ['节目名称', '开始时间', '结束时间', '歌曲列表或歌曲或文件夹', '播放方式', '播放时长', '播放状态', '音量(%)', '状态', ''];

  function renderBanner(part) {
    setText('lrq', part.date);
    setText('lsj', part.clock);
    const b = part.banner;
    setText('onAirName', b.onAir);
    setText('onAirRemaining', b.remaining);
    setText('nextName', b.next);
    setText('nextCountdown', b.countdown);
    setText('autoPlayState', b.autoPlay);
    $('onAirBanner').classList.toggle('alarm', b.autoPlayStopped);
    const warnings = $('bannerWarnings');
    warnings.textContent = '';
    for (const w of b.warnings) {
      const line = document.createElement('div');
      line.className = 'bannerWarning';
      line.id = 'bannerWarning_' + w.cause;
      line.textContent = w.text;
      warnings.appendChild(line);
    }
  }

  async function act(path, body, question) {
    if (question && !(await ask(question))) return;
    setText('actionError', '');
    try {
      await api('POST', path, body);
    } catch (e) {
      setText('actionError', e.message);
    }
  }

  function render(s) {
    state = s;
    renderBanner(s);
    setText('lsjb', s.timetable);
    setText('ljrts', s.holiday);
    setText('playListCaption', s.playListCaption);
    const lines = s.failures.lines;
    setText('warningText', lines.join('\n'));
    $('warningStrip').classList.toggle('hidden', lines.length === 0);
    $('acknowledgeFailures').classList.toggle('hidden', !can('control'));
    const em = s.emergency || {};
    $('emergencyStrip').classList.toggle('hidden', !em.offered);
    $('emergencyStrip').classList.toggle('active', !!em.active);
    setText('emergencyState', em.active
      ? '紧急状态：' + (em.since || '').slice(11) + ' 起，由 ' + em.who + '（' + em.from + '）启动。节目暂停播放，下次重复提示 ' + (em.nextRepeat || '')
      : '当前没有紧急状态');
    $('emergencyToggle').classList.toggle('hidden', !can('emergency'));
    $('emergencyToggle').textContent = em.active ? '解除紧急状态' : '启动紧急状态';
    const m = s.manual;
    $('stopManual').disabled = !m.programme && m.autoPlaySwitchEnabled;
    $('autoPlayToggle').textContent = m.autoPlayOff ? '开启自动播放' : '停止自动播放';
    $('autoPlayToggle').disabled = !m.autoPlaySwitchEnabled;
    const volume = $('volume');
    if (document.activeElement !== volume) volume.value = s.volume.position;
    setText('volumeValue', String(s.volume.position));

    const body = $('rows');
    body.textContent = '';
    for (const row of s.rows) {
      const tr = document.createElement('tr');
      tr.className = 'state-' + row.stateKey;
      tr.dataset.iid = row.iid;
      const cells = [row.name, row.start, row.end, row.source, row.mode, row.length, row.status, row.volume];
      cells.forEach((text, i) => {
        const td = document.createElement('td');
        td.textContent = text;
        td.dataset.label = labels[i];
        if (i === 3) td.className = 'source';
        tr.appendChild(td);
      });
      const stateCell = document.createElement('td');
      stateCell.dataset.label = labels[8];
      stateCell.className = 'state';
      stateCell.textContent = row.state;
      if (row.reason) {
        const reason = document.createElement('span');
        reason.className = 'reason';
        reason.textContent = row.reason;
        stateCell.appendChild(reason);
      }
      tr.appendChild(stateCell);
      const actions = document.createElement('td');
      actions.className = 'control';
      actions.dataset.label = '操作';
      if (can('control')) {
        const play = document.createElement('button');
        play.type = 'button';
        play.className = 'playNow';
        play.textContent = '手动播放此节目';
        play.onclick = () => act('/api/play', { iid: row.iid });
        actions.appendChild(play);
      }
      tr.appendChild(actions);
      body.appendChild(tr);
    }
    $('noRows').classList.toggle('hidden', s.rows.length > 0);
  }

  handlers.state = render;
  handlers.banner = renderBanner;
  handlers.event = (e) => {
    const li = document.createElement('li');
    li.textContent = e.time + ' ' + e.kind + (e.programme ? ' 「' + e.programme + '」' : '') + (e.detail ? ' ' + e.detail : '');
    const list = $('events');
    list.insertBefore(li, list.firstChild);
    while (list.children.length > 30) list.removeChild(list.lastChild);
  };

  document.addEventListener('DOMContentLoaded', () => {
    $('stopManual').onclick = () => act('/api/stop-manual');
    $('autoPlayToggle').onclick = () => act('/api/auto-play', { on: !!(state && state.manual.autoPlayOff) });
    $('stopAll').onclick = () => act('/api/stop-all', undefined, '您确定要停止全部播放并停止自动播放吗？');
    $('rebuild').onclick = () => act('/api/rebuild', undefined, '您确定要重新导入播放时间表吗？');
    $('acknowledgeFailures').onclick = () => act('/api/acknowledge');
    $('emergencyToggle').onclick = () => {
      const active = !!(state && state.emergency && state.emergency.active);
      act('/api/emergency', { on: !active }, active
        ? '您确定要解除紧急状态吗？解除提示会立即播放，之后节目继续。'
        : '您确定要启动紧急状态吗？紧急提示会立即播放并定时重复，所有节目暂停，直到解除。');
    };
    $('volume').onchange = () => act('/api/volume', { position: Number($('volume').value) });
    $('volume').oninput = () => setText('volumeValue', $('volume').value);
  });
})();
