#!/usr/bin/env python3
"""Tests of tools/samplecheck.py: the checked-in samples agree with their models, and a sample
that strays from the generator's output in any compared part is reported."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import samplecheck  # noqa: E402

SHAPE = ("src/qev/shape/testdata/kitchen_sink", "kitchen_sink.model", "qev::shape::testdata")
XML = ("src/private/protocol/xml/xmlutil/testdata/records", "records.model",
       "protocol::xml::xmlutil::testdata")


def paths(sample):
    stem, model, ns = sample
    return (os.path.join(ROOT, os.path.dirname(stem), model), os.path.join(ROOT, stem + ".h"),
            os.path.join(ROOT, stem + ".cc"), ns)


class SampleCheckTest(unittest.TestCase):
    def test_checked_in_samples_agree(self):
        for sample in (SHAPE, XML):
            with self.subTest(sample=sample[0]):
                self.assertEqual(samplecheck.check(*paths(sample)), [])

    def test_a_changed_sample_is_reported(self):
        # (sample, file, text of the sample, changed text, a word of the expected report)
        cases = [
            (SHAPE, ".h", "  std::optional<int64_t> Count;\n", "  std::optional<double> Count;\n",
             "KitchenSink: members"),
            (SHAPE, ".h", "  std::optional<std::string> Value;\n", "", "Tag: members"),
            (SHAPE, ".cc", ".bits = s::kInHeader | s::kSensitive", ".bits = s::kInHeader",
             "KitchenSink.Secret"),
            (SHAPE, ".cc", '.wire_name = "tagMap"', '.wire_name = "tag_map"', "KitchenSink.TagMap"),
            (SHAPE, ".cc", '{.enum_name = "SinkStatus"}', '{.enum_name = "Status"}',
             "KitchenSink.Status"),
            (SHAPE, ".cc", ".min = 0.5", ".min = 1", "KitchenSink.Ratio"),
            (SHAPE, ".cc", ".bits = s::kRecInput | s::kRecValidated", ".bits = s::kRecInput",
             "KitchenSink: record"),
            (SHAPE, ".cc", "    {QEV_SHAPE_MEMBER(Node, Next)},\n", "", "Node: descriptor rows"),
            (XML, ".cc", '.wire_name = "FC"', '.wire_name = "Fc"', "Everything.FlatChildren"),
            (XML, ".cc", '.xml_prefix = "xsi"', '.xml_prefix = "x"', "Grantee: record"),
            # an accepted difference that is gone is a difference too
            (XML, ".cc", "{QEV_SHAPE_MEMBER(Nested, Count)}",
             "{QEV_SHAPE_MEMBER(Nested, Count), .bits = s::kIntegerType}", "not found"),
        ]
        for sample, ext, old, new, expected in cases:
            with self.subTest(old=old, new=new):
                model, header, source, ns = paths(sample)
                original = header if ext == ".h" else source
                with open(original, encoding="utf-8") as f:
                    text = f.read()
                self.assertEqual(text.count(old), 1)
                with tempfile.TemporaryDirectory() as tmp:
                    changed = os.path.join(tmp, os.path.basename(original))
                    with open(changed, "w", encoding="utf-8") as f:
                        f.write(text.replace(old, new))
                    if ext == ".h":
                        header = changed
                    else:
                        source = changed
                    problems = samplecheck.check(model, header, source, ns)
                self.assertTrue(any(expected in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
