#!/usr/bin/env node
// The reference figures for bench/url_parse_bench.cpp: the same two input lists through Node's
// `new URL()`, timed the same way (warm-up, then whole-list iterations for a fixed CPU time,
// CPU ns per URL). Prints one JSON object; bench/url_compare.sh puts it next to ours.
//
// Usage: node bench/url_parse_node.js [seconds per run, default 1] [runs per list, default 5]
// Each list is timed in several runs; the best and the median run are reported, as the machine
// may be busy with other work.

'use strict';

const fs = require('fs');
const path = require('path');
const { timeLoop } = require('./cpu_time.js');

const root = path.resolve(__dirname, '..');
const seconds = Number(process.argv[2] || 1);
const runs = Math.max(1, Number(process.argv[3] || 5));

function loadUrlTestData() {
  const rows = JSON.parse(fs.readFileSync(path.join(root, 'tests/data/wpt-url/urltestdata.json'), 'utf8'));
  return rows.filter((row) => typeof row === 'object').map((row) => ({ input: row.input, base: row.base }));
}

function loadRealistic() {
  return fs.readFileSync(path.join(root, 'bench/data/realistic_urls.txt'), 'utf8')
    .split('\n')
    .filter((line) => line.length > 0)
    .map((line) => ({ input: line, base: null }));
}

// Same work per case as the C++ benchmark: the base string is parsed with the input, and failures
// count (here they throw, which is part of what new URL() costs).
function parseList(cases) {
  let sink = 0;
  for (const c of cases) {
    try {
      const u = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
      sink += u.href.length;
    } catch (e) {
      sink += 1;
    }
  }
  return sink;
}

function timeOneRun(cases) {
  const { iterations, ns, sink } = timeLoop(() => parseList(cases), seconds);
  if (sink === 0) throw new Error('nothing parsed');
  return ns / (iterations * cases.length);
}

function measure(cases) {
  let sink = 0;
  const warmupEnd = process.hrtime.bigint() + BigInt(Math.round(seconds * 0.3e9));
  while (process.hrtime.bigint() < warmupEnd) sink += parseList(cases);
  if (sink === 0) throw new Error('nothing parsed');
  const perRun = [];
  for (let i = 0; i < runs; i += 1) perRun.push(timeOneRun(cases));
  perRun.sort((a, b) => a - b);
  return {
    urls: cases.length,
    runs,
    best_ns_per_url: perRun[0],
    median_ns_per_url: perRun[Math.floor(perRun.length / 2)],
  };
}

console.log(JSON.stringify({
  node: process.version,
  urltestdata: measure(loadUrlTestData()),
  realistic: measure(loadRealistic()),
}));
