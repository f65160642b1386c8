// The demo page of development builds: shows what the client reports about itself and lets a
// developer try each native ability by hand. Every call's outcome is shown as it arrives: the
// value on success, the error message (the rejected Promise's reason, a string) on failure.
(() => {
  'use strict';

  const api = window.lumenote;
  const $ = (id) => document.getElementById(id);

  function describe(value) {
    if (value === undefined || value === null) return '（无返回值）';
    if (typeof value === 'string') return value;
    return JSON.stringify(value, null, 2);
  }

  function show(output, state, label, text) {
    output.dataset.state = state;
    output.replaceChildren();
    if (label) {
      const tag = document.createElement('span');
      tag.className = 'label';
      tag.textContent = label;
      output.append(tag);
    }
    output.append(text);
  }

  // A note as the user would recognise it: title, text, tags and where it was read from.
  function noteView(note) {
    const view = document.createElement('div');
    view.className = 'note-view';
    const add = (tag, className, text) => {
      const element = document.createElement(tag);
      element.className = className;
      element.textContent = text;
      view.append(element);
      return element;
    };
    add('strong', 'note-title', note.title || '（无标题）');
    add('p', 'note-body', note.body || '（无正文）');
    if (note.hashtags.length) add('p', 'note-tags', note.hashtags.map((t) => `#${t}`).join(' '));
    add('code', 'note-source', note.source_url);
    return view;
  }

  // Calls `command` and shows how it settled in `output` (`render` turns a value into a node).
  // An update check's answer: the release found, or that this is the newest version.
  function updateView(update) {
    if (update === null) return '已是最新版本。';
    const view = document.createElement('div');
    view.className = 'update';
    const heading = document.createElement('strong');
    heading.textContent = `发现新版本 ${update.version}（当前 ${update.currentVersion}）`;
    view.append(heading);
    for (const line of [update.date && `发布时间：${update.date}`, update.body]) {
      if (!line) continue;
      const paragraph = document.createElement('p');
      paragraph.textContent = line;
      view.append(paragraph);
    }
    return view;
  }

  async function call(command, args, output, render = describe) {
    show(output, 'pending', '', '调用中…');
    try {
      const value = await api.invoke(command, args);
      show(output, 'ok', '成功', render(value));
      return { ok: true, value };
    } catch (reason) {
      show(output, 'error', '出错', describe(reason));
      return { ok: false, reason };
    }
  }

  const abilities = {
    note: () => call('extract_xiaohongshu_note', { input: $('note-input').value }, $('note-result'),
                     noteView),
    update: () => call('plugin:updater|check', {}, $('update-result'), updateView),
    save: () => call('plugin:dialog|save', {
      options: {
        title: '保存文件',
        defaultPath: '青禾笔记.txt',
        filters: [{ name: '文本文件', extensions: ['txt'] }],
      },
    }, $('save-result')),
  };

  async function showRuntime() {
    $('runtime-origin').textContent = location.origin;
    const state = $('runtime-state');
    const raw = $('runtime-raw');
    try {
      const info = await api.invoke('desktop_runtime_info', {});
      $('runtime-env').textContent = info && info.desktop ? '桌面客户端' : '浏览器';
      $('runtime-version').textContent = info && info.version ? info.version : '未知';
      raw.textContent = JSON.stringify(info);
      state.className = 'state ok';
      state.textContent = '已连接';
    } catch (reason) {
      raw.textContent = describe(reason);
      state.className = 'state error';
      state.textContent = '调用失败';
    }
  }

  // Files dragged onto the window arrive as the shell's drag events (the page's own DOM drop
  // events never see them); the first dropped path is read once through read_dropped_image.
  async function prepareDropZone() {
    const zone = $('drop-zone');
    const text = $('drop-text');
    const preview = $('drop-preview');
    const over = (on) => () => zone.classList.toggle('over', on);
    await api.listen('window:drag-enter', over(true));
    await api.listen('window:drag-leave', over(false));
    await api.listen('window:drag-drop', async (event) => {
      over(false)();
      const [path] = event.payload.paths;
      if (!path) return;
      try {
        const image = await api.invoke('read_dropped_image', { path });
        preview.src = `data:${image.content_type};base64,${image.data_base64}`;
        preview.hidden = false;
        text.textContent = `${image.name}（${image.content_type}）`;
      } catch (reason) {
        preview.hidden = true;
        text.textContent = describe(reason);
      }
    });
  }

  // Tells the development server that the page has rendered (scripts/run waits for this
  // before it takes a screenshot).
  function reportReady() {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      fetch('/ready', { cache: 'no-store' }).catch(() => {});
    }));
  }

  async function start() {
    if (!api) {
      $('outside').hidden = false;
      $('runtime-env').textContent = '浏览器';
      $('runtime-state').className = 'state error';
      $('runtime-state').textContent = '未在客户端中';
      $('runtime-raw').textContent = '没有 window.lumenote';
      for (const button of document.querySelectorAll('button[data-call]')) button.disabled = true;
      reportReady();
      return;
    }
    for (const button of document.querySelectorAll('button[data-call]')) {
      button.addEventListener('click', async () => {
        button.disabled = true;
        try {
          await abilities[button.dataset.call]();
        } finally {
          button.disabled = false;
        }
      });
    }
    await prepareDropZone();
    await showRuntime();
    reportReady();
  }

  start();
})();
