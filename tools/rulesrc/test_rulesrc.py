"""rulesrc.py over several source folders: the order rules are read in,
names unique across folders, and which folders' cases bind the profile."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rulesrc  # noqa: E402

BASE = """category Base
rule BASE-B
  about     second file of the base
  match     b
  where     PARAMETERS_VALUES
  refuse    b
  allow     c
"""

BASE_FIRST = """category Base
rule BASE-A
  about     first file of the base
  match     a
  where     PARAMETERS_VALUES
  refuse    a
  allow     c
  refuse-request GET\t/a
  allow-request  GET\t/c
"""

EXTRA = """category Extra
rule EXTRA-C
  about     the extension refuses what the base lets through
  match     c
  where     PARAMETERS_VALUES
  refuse    c
  allow     d
"""


def write(folder, name, text):
    folder.mkdir(exist_ok=True)
    (folder / name).write_text(text, encoding="utf-8")
    return str(folder)


@pytest.fixture
def folders(tmp_path):
    base = write(tmp_path / "base", "20-b.rules", BASE)
    write(tmp_path / "base", "10-a.rules", BASE_FIRST)
    extra = write(tmp_path / "extra", "90-c.rules", EXTRA)
    return base, extra


def run(*args):
    return rulesrc.main(["rulesrc.py"] + [str(a) for a in args])


def case_rows(path):
    with open(path, encoding="utf-8") as f:
        return [line.split("\t")[:3] for line in f.read().splitlines() if not line.startswith("#")]


def test_rules_are_read_folder_by_folder_and_file_name_order_within(folders, tmp_path):
    assert run("xml", *folders, tmp_path / "out.xml") == 0
    xml = (tmp_path / "out.xml").read_text(encoding="utf-8")
    names = [line.strip()[len("<subcategory_id>"):-len("</subcategory_id>")]
             for line in xml.splitlines() if "<subcategory_id>" in line]
    assert names == ["BASE-A", "BASE-B", "EXTRA-C"]
    assert "<rule_id>2</rule_id>" in xml  # ids run on across folders


def test_check_compares_with_what_all_folders_give(folders, tmp_path):
    out = tmp_path / "out.xml"
    assert run("xml", *folders, out) == 0
    assert run("check", *folders, out) == 0
    assert run("check", folders[0], out) == 1  # the extension's rule is missing


def test_a_name_used_in_two_folders_names_both_places(folders, tmp_path, capsys):
    clash = write(tmp_path / "clash", "95-b.rules", BASE.replace("second file of the base", "again"))
    assert run("xml", folders[0], clash, tmp_path / "out.xml") == 2
    err = capsys.readouterr().err
    assert "95-b.rules:2: rule BASE-B is also at " in err and "20-b.rules:2" in err
    assert not (tmp_path / "out.xml").exists()


def test_later_folders_drop_the_earlier_allow_cases_and_keep_every_refuse_case(folders, tmp_path):
    out = tmp_path / "cases.tsv"
    assert run("cases", *folders, out) == 0
    rows = case_rows(out)
    assert sorted({(rule, verdict) for rule, verdict, _ in rows}) == [
        ("BASE-A", "refuse"), ("BASE-B", "refuse"), ("EXTRA-C", "allow"), ("EXTRA-C", "refuse")]
    assert ["BASE-A", "refuse", "request"] in rows  # request cases follow the same rule


def test_one_folder_keeps_all_its_cases(folders, tmp_path):
    out = tmp_path / "cases.tsv"
    assert run("cases", folders[0], out) == 0
    verdicts = {(rule, verdict) for rule, verdict, _ in case_rows(out)}
    assert ("BASE-A", "allow") in verdicts and ("BASE-B", "allow") in verdicts


@pytest.mark.parametrize("args", [["xml"], ["xml", "only-one-argument"], ["bogus", "a", "b"]])
def test_usage_errors(args, capsys):
    assert run(*args) == 2
    assert "rulesrc.py xml SRC_DIR [SRC_DIR ...] OUT.xml" in capsys.readouterr().err


def test_a_folder_where_the_output_belongs_is_an_error(folders, capsys):
    assert run("xml", *folders) == 2  # OUT.xml forgotten: the last folder would be written to
    assert "rulesrc:" in capsys.readouterr().err


def test_an_empty_folder_is_an_error(folders, tmp_path, capsys):
    (tmp_path / "empty").mkdir()
    assert run("xml", folders[0], tmp_path / "empty", tmp_path / "out.xml") == 2
    assert "no .rules files" in capsys.readouterr().err
