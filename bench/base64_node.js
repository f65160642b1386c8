#!/usr/bin/env node
// The reference figure for bench/base64_bench.cpp: Buffer.toString('base64') on the same 10 MiB
// of xorshift32 bytes, timed the same way (warm-up, then whole-buffer encodings for a fixed CPU
// time, input bytes per CPU second). Prints the best and the median of several runs, as the
// machine may be busy with other work, and the first 16 characters to show the input matches.
//
// Usage: node bench/base64_node.js [seconds per run, default 1] [runs, default 5]

'use strict';

const { timeLoop } = require('./cpu_time.js');

const seconds = Number(process.argv[2] || 1);
const runs = Math.max(1, Number(process.argv[3] || 5));
const kInputBytes = 10 * 1024 * 1024;

function makeInput() {
  const bytes = Buffer.alloc(kInputBytes);
  let x = 0x9e3779b9;
  for (let i = 0; i < kInputBytes; i += 4) {
    x = (x ^ (x << 13)) >>> 0;
    x = (x ^ (x >>> 17)) >>> 0;
    x = (x ^ (x << 5)) >>> 0;
    bytes.writeUInt32LE(x, i);
  }
  return bytes;
}

function timeOneRun(bytes) {
  const { iterations, ns, sink } = timeLoop(() => bytes.toString('base64').length, seconds);
  if (sink !== iterations * (Math.ceil(kInputBytes / 3) * 4)) throw new Error('unexpected length');
  return (iterations * kInputBytes) / (ns / 1e9);
}

const bytes = makeInput();
const head = bytes.toString('base64').slice(0, 16);
for (let i = 0; i < 5; i += 1) bytes.toString('base64');  // warm-up
const rates = [];
for (let i = 0; i < runs; i += 1) rates.push(timeOneRun(bytes));
rates.sort((a, b) => a - b);
const gb = (rate) => (rate / 1e9).toFixed(2);
console.log(JSON.stringify({
  node: process.version,
  input_bytes: kInputBytes,
  head,
  best_gb_per_s: gb(rates[rates.length - 1]),
  median_gb_per_s: gb(rates[Math.floor(rates.length / 2)]),
  runs_gb_per_s: rates.map(gb),
}));
