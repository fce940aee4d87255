"""How sure a benchmark's paired median ratio is, for the end-to-end scripts.

Single rounds on a shared machine scatter widely, so a median ratio close to
its target says little by itself. The interval here is the distribution-free
one for a median: between two order statistics of the paired ratios, chosen
from the binomial distribution so that it holds the true median with at
least the asked probability. Nothing is assumed about the scatter.
Run as a program, it pools the saved outputs of several runs and decides
each target over all their rounds.
"""
from math import comb
from statistics import median


def median_interval(ratios, level=0.95):
    """(low, high, coverage) for the median of `ratios`, or None when there
    are too few of them for an interval at `level` (fewer than 6 for 95 %)."""
    x = sorted(ratios)
    n = len(x)
    tail = 0.0  # chance that the true median lies below x[k - 1]
    k = 0
    while k < n // 2:
        p = comb(n, k) / 2 ** n
        if 2 * (tail + p) > 1 - level:
            break
        tail += p
        k += 1
    if k == 0:
        return None
    return x[k - 1], x[n - k], 1 - 2 * tail


def judgement(ratios, target, level=0.95):
    """One line: the interval and whether it puts the median above the target."""
    interval = median_interval(ratios, level)
    if interval is None:
        return "too few rounds (%d) for a %.0f %% interval" % (len(ratios), level * 100)
    low, high, coverage = interval
    if low >= target:
        verdict = "target %.2f met" % target
    elif high < target:
        verdict = "target %.2f missed" % target
    else:
        verdict = "target %.2f not decided by %d rounds" % (target, len(ratios))
    return "%.3f-%.3f (%.1f %% interval of the paired median): %s" % (low, high, coverage * 100, verdict)


def read_rounds(path, run):
    """The measured rounds in one saved output of rules_vs_plain.sh or run.sh
    (or their results file): {(run, case, round): {server: req/s}}."""
    rounds = {}
    with open(path) as output:
        for line in output:
            f = line.split()
            if len(f) >= 4 and f[0] in ("get", "post") and f[1].isdigit() and len(f[2]) == 1 and f[3].isdigit():
                rounds.setdefault((run, f[0], int(f[1])), {})[f[2]] = float(f[3])
    return rounds


def pooled_report(paths, targets):
    """Lines deciding each target over the rounds of all `paths`, each
    round's ratio taken against the (a) of its own run and round."""
    rounds = {}
    for run, path in enumerate(paths):
        rounds.update(read_rounds(path, run))
    lines = []
    for (case, server), target in targets.items():
        pairs = [(r["a"], r[server]) for (_, c, _), r in sorted(rounds.items())
                 if c == case and r.get("a", 0) > 0 and server in r]
        if not pairs:
            continue
        ratios = [s / a for a, s in pairs]
        of_medians = median([s for _, s in pairs]) / median([a for a, _ in pairs])
        runs = len({k[0] for k in rounds if k[1] == case})
        lines.append("%-5s %s/a over %d rounds of %d run%s: paired %.3f (of medians %.3f); %s" % (
            case, server, len(ratios), runs, "" if runs == 1 else "s", median(ratios), of_medians,
            judgement(ratios, target)))
    return lines


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(
        description="Pools saved outputs of the end-to-end scripts and decides each target over all their rounds.")
    parser.add_argument("--target", action="append", metavar="CASE:SERVER=RATIO",
                        help="a target to decide (default: rules_vs_plain.sh's get:b=0.50 get:c=0.90 post:c=0.75;"
                             " for run.sh's outputs give get:b=0.90)")
    parser.add_argument("outputs", nargs="+", help="saved outputs of one script, all on the same engine")
    args = parser.parse_args(argv)
    targets = {("get", "b"): 0.50, ("get", "c"): 0.90, ("post", "c"): 0.75}
    if args.target:
        targets = {}
        for spec in args.target:
            key, _, value = spec.partition("=")
            case, _, server = key.partition(":")
            try:
                ratio = float(value)
            except ValueError:
                ratio = None
            if case not in ("get", "post") or len(server) != 1 or ratio is None:
                parser.error("--target %r: expected CASE:SERVER=RATIO, e.g. get:c=0.90" % spec)
            targets[(case, server)] = ratio
    try:
        lines = pooled_report(args.outputs, targets)
    except OSError as e:
        parser.error("cannot read %s: %s" % (e.filename, e.strerror))
    if not lines:
        parser.error("no measured rounds for the targets in these outputs")
    for line in lines:
        print(line)


if __name__ == "__main__":
    import sys
    main(sys.argv[1:])
