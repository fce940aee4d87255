from math import comb

import pytest

from paired_ratios import median_interval, pooled_report


@pytest.mark.parametrize("n", [6, 7, 20, 50, 75, 200])
def test_interval_is_the_tightest_that_holds_the_level(n):
    low, high, coverage = median_interval(list(range(n)))
    k = low + 1  # order statistics x[k-1] and x[n-k]
    assert high == n - k
    assert coverage >= 0.95
    one_tighter = 1 - 2 * sum(comb(n, i) for i in range(k + 1)) / 2 ** n
    assert one_tighter < 0.95


def test_too_few_rounds_give_no_interval():
    assert median_interval([1.0] * 5) is None


def test_rounds_are_paired_within_their_own_run(tmp_path):
    # Both runs have a round 1 and 2; pairing (c) of one run with (a) of the
    # other would give ratios of 0.475 and 1.9 instead of 0.95 throughout.
    first = tmp_path / "first.txt"
    first.write_text("load average before: 1 1 1\ncase  round server  req/s\n"
                     "get   1     a     100\nget   1     c      95\nget   2     c      95\nget   2     a     100\n")
    second = tmp_path / "second.txt"
    second.write_text("get 1 a 200 60 300\nget 1 c 190 61 300\nget 2 a 200 60 300\nget 2 c 190 61 300\n"
                      "get 3 c 190 61 300\n")  # round 3 lost its (a): left out
    report = pooled_report([str(first), str(second)], {("get", "c"): 0.90})
    assert len(report) == 1
    assert "over 4 rounds of 2 runs: paired 0.950 (of medians 0.950)" in report[0]
