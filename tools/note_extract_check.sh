#!/bin/sh
# note-extract against inputs with known answers, no network: the output and the exit status
# of --link-only for share texts, of --page for a saved page, and of bad usage.
# usage: note_extract_check.sh path/to/note-extract
tool=$1
failures=0

# expect STATUS OUTPUT COMMAND... (standard input comes from the caller)
expect() {
  want_status=$1 want_output=$2
  shift 2
  output=$("$@" 2>/dev/null)
  status=$?
  if [ "$status" != "$want_status" ] || [ "$output" != "$want_output" ]; then
    echo "FAIL: $* gave [$status] '$output', expected [$want_status] '$want_output'"
    failures=$((failures + 1))
  fi
}

link() {  # STATUS OUTPUT SHARE-TEXT (a here-string, not a pipe: a piped expect would count
  # its failures in a subshell, where they are lost)
  expect "$1" "$2" "$tool" --link-only <<EOF_SHARE_TEXT
$3
EOF_SHARE_TEXT
}

link 0 'https://xhslink.com/a/AbC123xyz' \
  '42 某某发布了一篇小红书笔记，快来看吧！ 😆 AbCdEf123 😆 http://xhslink.com/a/AbC123xyz，复制本条信息，打开【小红书】App查看精彩内容！'
link 0 'https://www.xiaohongshu.com/discovery/item/42?s=1' '看看 https://www.xiaohongshu.com/discovery/item/42?s=1).'
link 1 '没有识别到小红书公开分享链接。' '看看 (https://www.xiaohongshu.com/discovery/item/42?s=1).'
link 0 'https://xhslink.com/o/7xYz' '新版分享 xhslink.com/o/7xYz 打开看看'
link 1 '没有识别到小红书公开分享链接。' '只有文字，没有链接'
link 1 '分享链接格式不正确。' 'https://[xhslink.com/a/1'
link 1 '只允许读取小红书公开分享链接。' 'https://example.com/a/1'
link 1 '仅支持 HTTPS 小红书公开分享链接。' 'http://example.com/a/1'

page=$(mktemp)
trap 'rm -f "$page"' EXIT
printf '<html><head><title>周末去哪儿 - 小红书</title><meta name="description" content="城市漫步 #周末"></head></html>' >"$page"
expect 0 '{"source_url":"https://www.xiaohongshu.com/explore/42","title":"周末去哪儿","body":"城市漫步 #周末","hashtags":["周末"]}' \
  "$tool" --page "$page" --source 'https://www.xiaohongshu.com/explore/42' </dev/null
expect 1 '没有从公开页面识别到标题和正文，请改为粘贴笔记正文。' \
  "$tool" --page "$page" --source 'https://www.xiaohongshu.com/404/sec_x' </dev/null
# The logged-out shell page served at a note's own address is no note.
printf '<html><head><title>小红书 - 你的生活指南</title><meta name="description" content="3 亿人的生活经验，都在小红书"></head><body></body></html>' >"$page"
expect 1 '没有从公开页面识别到标题和正文，请改为粘贴笔记正文。' \
  "$tool" --page "$page" --source 'https://www.xiaohongshu.com/explore/66a1b2c3' </dev/null
expect 2 '' "$tool" --page "$page" </dev/null

[ "$failures" -eq 0 ]
