// Shared by the Node reference scripts: timing by the process's CPU time (all of Node's
// threads), as the C++ benchmarks count theirs; on a machine shared with other work, wall
// time would mostly measure the other work.

'use strict';

function cpuNanoseconds() {
  const usage = process.cpuUsage();
  return (usage.user + usage.system) * 1000;
}

// Calls `work` (which returns a number, summed so the work cannot be skipped) until `seconds`
// of CPU time have passed. Returns the iterations, the CPU nanoseconds and the sum.
function timeLoop(work, seconds) {
  const budget = seconds * 1e9;
  let iterations = 0;
  let sink = 0;
  const start = cpuNanoseconds();
  let now = start;
  while (now - start < budget) {
    sink += work();
    iterations += 1;
    now = cpuNanoseconds();
  }
  return { iterations, ns: now - start, sink };
}

module.exports = { cpuNanoseconds, timeLoop };
