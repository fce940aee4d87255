#!/usr/bin/env python3
"""The protection report: sends the protection corpus to one or more
running servers and prints, per attack class and form, the share of lines
each refused, and the share of ordinary lines refused (false positives).
Misses, false positives, unexpected statuses and socket errors are written
to files in the output folder.

report.sh starts the servers and calls this; it can also be run against
any server that answers 200 to GET and POST at / and refuses with a known
status:

  report.py --target Brakewell 127.0.0.1:8080 403 [--target ...] [--out DIR]
"""
import argparse
import sys
import tempfile
import time
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

from corpus import (EXCLUSION_LIMIT, FORMS, LEGITIMATE, CorpusError, field_request, get_request, load_corpus,
                    ordinary_request, read_exclusions)
from sender import Connection, send_all

HERE = Path(__file__).resolve().parent
DEFAULT_CORPUS = HERE.parent.parent.parent / "shared" / "corpus" / "protection"
ORDINARY = "ordinary"  # the form of the ordinary lines: the query string as recorded
PASS_STATUS = 200


@dataclass
class Target:
    name: str
    address: tuple
    block_status: int
    seconds: float = 0.0


@dataclass
class Job:
    cls: str
    form: str
    line: bytes
    request: bytes


@dataclass
class Cell:
    """The answers of one target to one class in one form."""
    refused: list = field(default_factory=list)
    passed: list = field(default_factory=list)
    other: list = field(default_factory=list)  # (status, line)
    errors: list = field(default_factory=list)

    @property
    def lines(self):
        return len(self.refused) + len(self.passed) + len(self.other) + len(self.errors)

    def refused_share(self):
        return 100.0 * len(self.refused) / self.lines if self.lines else None


@dataclass
class Plan:
    """What is sent, and what is left out and why."""
    classes: list  # names of the attack classes
    jobs: list
    blank: dict  # class -> blank lines skipped
    excluded_met: list  # (class, line, reason)
    excluded_share: dict  # class -> share of its non-blank lines excluded
    measured: dict  # class -> lines measured per form
    ordinary_sent: int
    not_sendable: list  # ordinary lines that cannot form a request line
    unmatched_exclusions: int


def make_plan(classes, ordinary, exclusions):
    jobs, excluded_met, measured, excluded_share = [], [], {}, {}
    met = set()
    for group in classes:
        kept = []
        for line in group.lines:
            reason = exclusions.get((group.name, line))
            if reason is None:
                kept.append(line)
            else:
                excluded_met.append((group.name, line, reason))
                met.add((group.name, line))
        measured[group.name] = len(kept)
        excluded_share[group.name] = (len(group.lines) - len(kept)) / len(group.lines) if group.lines else 0.0
        for form in FORMS:
            jobs.extend(Job(group.name, form, line, field_request(form, line)) for line in kept)
    not_sendable = []
    for line in ordinary.lines:
        request = ordinary_request(line)
        if request is None:
            not_sendable.append(line)
        else:
            jobs.append(Job(LEGITIMATE, ORDINARY, line, request))
    blank = {group.name: group.blank for group in classes + [ordinary]}
    return Plan([g.name for g in classes], jobs, blank, excluded_met, excluded_share, measured,
                len(ordinary.lines) - len(not_sendable), not_sendable, len(set(exclusions) - met))


def tally(jobs, statuses, block_status):
    """{(class, form): Cell} from each job's status (None: socket error)."""
    cells = {}
    for job, status in zip(jobs, statuses):
        cell = cells.setdefault((job.cls, job.form), Cell())
        if status is None:
            cell.errors.append(job.line)
        elif status == block_status:
            cell.refused.append(job.line)
        elif status == PASS_STATUS:
            cell.passed.append(job.line)
        else:
            cell.other.append((status, job.line))
    return cells


# ---- the table: one row model, rendered as text and as markdown ----

def over_limit(plan, cls):
    return plan.excluded_share[cls] > EXCLUSION_LIMIT


def share_text(share, digits=1):
    return "-" if share is None else "%.*f" % (digits, share)


def table_rows(plan, targets, results):
    """Header and rows: class, lines, excluded, then a refused share (%)
    for each form and target."""
    columns = [(form, t.name) for form in FORMS for t in targets]
    rows = []
    for cls in plan.classes:
        excluded = sum(1 for c, _, _ in plan.excluded_met if c == cls)
        shares = [share_text(results[target].get((cls, form), Cell()).refused_share()) for form, target in columns]
        rows.append([cls + (" !" if over_limit(plan, cls) else ""), str(plan.measured[cls]), str(excluded)] + shares)
    all_lines = [share_text(pooled_share(results[target], plan.classes, form)) for form, target in columns]
    rows.append(["all attack lines", str(sum(plan.measured.values())), str(len(plan.excluded_met))] + all_lines)
    means = [share_text(mean_share(results[target], plan.classes, form)) for form, target in columns]
    rows.append(["mean of the classes", "", ""] + means)
    ordinary = [share_text(results[target].get((LEGITIMATE, ORDINARY), Cell()).refused_share(), 2)
                if form == "query" else "" for form, target in columns]
    rows.append(["ordinary query strings (false +)", str(plan.ordinary_sent), ""] + ordinary)
    return columns, rows


def pooled_share(cells, classes, form):
    picked = [cells[(c, form)] for c in classes if (c, form) in cells]
    lines = sum(c.lines for c in picked)
    return 100.0 * sum(len(c.refused) for c in picked) / lines if lines else None


def mean_share(cells, classes, form):
    shares = [cells[(c, form)].refused_share() for c in classes if (c, form) in cells]
    shares = [s for s in shares if s is not None]
    return sum(shares) / len(shares) if shares else None


def render_text(columns, rows, several_targets):
    first = max(len(r[0]) for r in rows + [["class"]])
    width = max([9] + [len(t) + 1 for _, t in columns])
    lead = "%-*s %6s %5s" % (first, "", "", "")
    header = "%-*s %6s %5s" % (first, "class", "lines", "excl.")
    if several_targets:
        groups, seen = "", []
        for form, _ in columns:
            if form not in seen:
                seen.append(form)
                span = width * sum(1 for f, _ in columns if f == form)
                groups += ("%s" % form).center(span)
        out = [lead + "  " + groups, header + "  " + "".join("%*s" % (width, t) for _, t in columns)]
    else:
        out = [header + "  " + "".join("%*s" % (width, f) for f, _ in columns)]
    for row in rows:
        out.append("%-*s %6s %5s  " % (first, row[0], row[1], row[2]) + "".join("%*s" % (width, v) for v in row[3:]))
    return "\n".join(out)


def render_markdown(columns, rows, several_targets):
    names = ["%s (%s)" % (f, t) if several_targets else f for f, t in columns]
    out = ["| class | lines | excl. | " + " | ".join(names) + " |",
           "|---|---:|---:|" + "---:|" * len(columns)]
    out += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(out)


# ---- notes under the table ----

def notes(plan, targets, results, out):
    lines = []
    for cls in plan.classes:
        if over_limit(plan, cls):
            lines.append("! %s leaves out %.1f %% of its lines (limit %.0f %%): its figures do not measure the class"
                         % (cls, 100 * plan.excluded_share[cls], 100 * EXCLUSION_LIMIT))
    blank = ", ".join("%s %d" % (c, n) for c, n in plan.blank.items() if n)
    if blank:
        lines.append("blank lines skipped: " + blank)
    if plan.not_sendable:
        lines.append("ordinary lines not sent (blank or control characters, or '#', in the query string): %d, in %s"
                     % (len(plan.not_sendable), out / "ordinary-not-sent.txt"))
    if plan.unmatched_exclusions:
        lines.append("warning: %d entries of the exclusion file match no line of the corpus"
                     % plan.unmatched_exclusions)
    for target in targets:
        cells = results[target.name]
        errors = sum(len(c.errors) for c in cells.values())
        other = Counter()
        for (cls, form), cell in cells.items():
            for status, _ in cell.other:
                other["%s/%s %d" % (cls, form, status)] += 1
        sent = sum(c.lines for c in cells.values())
        lines.append("%s: %d requests in %.0f s (%.0f/s); refused = status %d, passed = %d"
                     % (target.name, sent, target.seconds, sent / max(target.seconds, 1e-9),
                        target.block_status, PASS_STATUS))
        if errors:
            lines.append("  %d requests failed twice at the socket level (not counted as refused): %s"
                         % (errors, out / target.name.lower() / "errors.txt"))
        if other:
            lines.append("  other statuses (counted as neither refused nor passed): "
                         + ", ".join("%s x%d" % (k, n) for k, n in sorted(other.items())))
    return lines


def markdown_item(note):
    return ("  - " if note.startswith("  ") else "- ") + note.strip()


def excluded_listing(plan):
    counts = Counter(c for c, _, _ in plan.excluded_met)
    out = ["excluded lines per class: " + (", ".join("%s %d" % (c, counts[c]) for c in plan.classes if counts[c])
                                           or "none")]
    met = Counter(plan.excluded_met)  # a line may stand in a class more than once
    out += ["  %s\t%s\t%s%s" % (c, line.decode("utf-8", "replace"), reason, " (%d times)" % n if n > 1 else "")
            for (c, line, reason), n in met.items()]
    return out


# ---- files ----

def write_lines(path, lines):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        for line in lines:
            f.write(line + b"\n")


def write_target_files(out, plan, target, cells):
    folder = out / target.name.lower()
    for cls in plan.classes:
        for form in FORMS:
            write_lines(folder / "misses" / ("%s.%s.txt" % (cls, form)), cells.get((cls, form), Cell()).passed)
    write_lines(folder / "false-positives.txt", cells.get((LEGITIMATE, ORDINARY), Cell()).refused)
    write_lines(folder / "unexpected.txt", [b"%s\t%s\t%d\t%s" % (cls.encode(), form.encode(), status, line)
                                            for (cls, form), cell in sorted(cells.items())
                                            for status, line in cell.other])
    write_lines(folder / "errors.txt", [b"%s\t%s\t%s" % (cls.encode(), form.encode(), line)
                                        for (cls, form), cell in sorted(cells.items()) for line in cell.errors])


def write_files(out, plan, targets, results, text):
    out.mkdir(parents=True, exist_ok=True)
    for target in targets:
        write_target_files(out, plan, target, results[target.name])
    write_lines(out / "excluded-met.txt", [b"%s\t%s\t%s" % (c.encode(), line, reason.encode())
                                           for c, line, reason in plan.excluded_met])
    write_lines(out / "ordinary-not-sent.txt", plan.not_sendable)
    (out / "report.txt").write_text(text + "\n")


# ---- running ----

def preflight(target, timeout):
    """Fails unless TARGET answers ordinary requests in each form with 200;
    warns when it lets an obvious attack through."""
    connection = Connection(target.address, timeout)
    try:
        for form in FORMS:
            status = connection.status_of(field_request(form, b"garden chairs"))
            if status != PASS_STATUS:
                raise SystemExit("%s does not answer an ordinary %s request with %d (%s)"
                                 % (target.name, form, PASS_STATUS,
                                    "no answer" if status is None else "status %d" % status))
        status = connection.status_of(get_request(b"q=%3Cscript%3Ealert(document.cookie)%3C%2Fscript%3E"))
        if status != target.block_status:
            print("warning: %s answers an obvious attack with %s, not %d: are its rules in force?"
                  % (target.name, status, target.block_status), file=sys.stderr)
    finally:
        connection.close()


def parse_target(values):
    name, address, status = values
    host, _, port = address.rpartition(":")
    if not host or not port.isdigit() or not status.isdigit():
        raise SystemExit("--target %s: expected NAME HOST:PORT BLOCK_STATUS" % " ".join(values))
    return Target(name, (host, int(port)), int(status))


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--target", nargs=3, action="append", required=True, metavar=("NAME", "HOST:PORT", "BLOCK_STATUS"),
                   help="a server to measure and the status it refuses with; repeat for a side-by-side table")
    p.add_argument("--corpus", type=Path, default=DEFAULT_CORPUS, help="default: %(default)s")
    p.add_argument("--excluded", type=Path, default=HERE / "excluded.txt", help="default: %(default)s")
    p.add_argument("--out", type=Path, help="folder for the lists (default: a new folder under /tmp)")
    p.add_argument("--markdown", type=Path, help="also write the table as markdown to this file")
    p.add_argument("--title", default="", help="a line printed above the table")
    p.add_argument("--workers", type=int, default=8, help="concurrent keep-alive connections (default %(default)s)")
    p.add_argument("--timeout", type=float, default=30.0, help="seconds per socket operation (default %(default)s)")
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    targets = [parse_target(t) for t in args.target]
    if len({t.name.lower() for t in targets}) != len(targets):
        raise SystemExit("target names must differ")
    try:
        classes, ordinary = load_corpus(args.corpus)
        exclusions = read_exclusions(args.excluded, {c.name for c in classes})
    except (CorpusError, OSError) as e:
        raise SystemExit("error: %s" % e)
    plan = make_plan(classes, ordinary, exclusions)
    out = args.out or Path(tempfile.mkdtemp(prefix="bw-protection-report-"))
    for target in targets:
        preflight(target, args.timeout)
    results = {}
    for target in targets:
        start = time.monotonic()
        statuses = send_all(target.address, [j.request for j in plan.jobs], args.workers, args.timeout,
                            label=target.name + ": ")
        target.seconds = time.monotonic() - start
        results[target.name] = tally(plan.jobs, statuses, target.block_status)

    columns, rows = table_rows(plan, targets, results)
    several = len(targets) > 1
    heading = [args.title] if args.title else []
    heading.append("Refused share (%) of attack lines per class and form (query: GET parameter, form: url-encoded "
                   "POST field, json: JSON body field); last row: ordinary query strings refused.")
    text = "\n".join(heading + ["", render_text(columns, rows, several), ""] + notes(plan, targets, results, out)
                     + [""] + excluded_listing(plan))
    print(text)
    write_files(out, plan, targets, results, text)
    if args.markdown:
        args.markdown.write_text("\n".join(heading + ["", render_markdown(columns, rows, several), ""]
                                           + [markdown_item(n) for n in notes(plan, targets, results, out)]) + "\n")
    print("\nmisses, false positives and the other lists: %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
