#!/bin/sh
# Fresh health requests to the development server, side by side: without and with another user's
# flood (a socket table of a hundred thousand closed loopback connections, or CONNECTIONS, and 50 new
# connections a second to the administration port), each in a network namespace of its own.
# Prints the times of each run (median, slowest, failures) and their ratio. Needs root.
#   bench/admission_flood.sh [REQUESTS] [CONNECTIONS]     (default 40 and 100000)
# The closed connections stay in the table for a minute: REQUESTS at four a second must end
# within the minute after the table is made (300000 take about 40 s to make).
# VELKORA_SERVER_ROOT chooses the runtime (default: the checkout's server folder).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scenario=$here/../server/test/fixtures/admission-flood-scenario.mjs
requests=${1:-40}
connections=${2:-100000}
node=${NODE:-node}

run() {
    unshare --net -- sh -c 'ip link set lo up && exec "$0" "$@"' "$node" "$scenario" "$1" "$requests" "$connections" | tail -n 1
}

quiet=$(run quiet)
flood=$(run flood)
"$node" -e '
const [quiet, flood] = process.argv.slice(1).map((text) => JSON.parse(text));
const summary = (run) => {
  const times = run.polls.filter((poll) => poll.ms !== undefined).map((poll) => poll.ms).sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))] ?? NaN;
  return { median: at(0.5), p95: at(0.95), slowest: times.at(-1) ?? NaN, failed: run.polls.length - times.length, reasons: [...new Set(run.polls.filter((poll) => poll.error).map((poll) => poll.error))], error: run.error };
};
const [a, b] = [summary(quiet), summary(flood)];
const ms = (value) => `${value.toFixed(1)} ms`;
if (!flood.table) console.log("the flood did not make its table in time: the figures below are not those of a flood");
console.log(`socket table under the flood: ${(flood.table / 1e6).toFixed(1)} MB, ${flood.opened} connections opened before the requests`);
console.log(`                 without flood   with flood   ratio`);
for (const key of ["median", "p95", "slowest"]) console.log(`${key.padEnd(16)} ${ms(a[key]).padStart(13)} ${ms(b[key]).padStart(12)} ${(b[key] / a[key]).toFixed(2).padStart(7)}`);
console.log(`failed requests  ${String(a.failed).padStart(13)} ${String(b.failed).padStart(12)}`);
if (a.reasons.length + b.reasons.length > 0) console.log(`failures: ${[...a.reasons, ...b.reasons].join(", ")}`);
if (a.error || b.error) console.log(`errors: ${a.error ?? ""} ${b.error ?? ""}`);
' "$quiet" "$flood"
