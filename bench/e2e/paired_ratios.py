"""How sure a benchmark's paired median ratio is, for the end-to-end scripts.

Single rounds on a shared machine scatter widely, so a median ratio close to
its target says little by itself. The interval here is the distribution-free
one for a median: between two order statistics of the paired ratios, chosen
from the binomial distribution so that it holds the true median with at
least the asked probability. Nothing is assumed about the scatter.
"""
from math import comb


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
