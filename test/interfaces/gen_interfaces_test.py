#!/usr/bin/env python3
"""Checks of tools/gen_interfaces.py run as a program: errors on malformed files, and output
that is deterministic and rewritten only where it changed. Usage: gen_interfaces_test.py <generator>"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

GENERATOR = None

# Small self-contained packages so these checks do not depend on the real interface folders.
BASE_FILES = {
    'builtin_interfaces/msg/Time.msg': 'int32 sec\nuint32 nanosec\n',
    'std_msgs/msg/Header.msg': 'builtin_interfaces/Time stamp\nstring frame_id\n',
    'base_msgs/msg/Point.msg': 'float64 x\nfloat64 y\n',
    'own_msgs/msg/Header.msg': 'uint32 seq\n',
    'own_msgs/msg/Stamped.msg': 'Header header\n',
    'demo_msgs/msg/Sample.msg': '# comment line\nHeader header\nbase_msgs/Point point\nint32 count 3\n',
    'demo_msgs/msg/Other.msg': 'Sample sample\nstring<=4 tag "ab"\n',
    'demo_msgs/srv/GetSample.srv': 'string key\n---\nSample sample\n',
}


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


def run(src, out, *extra):
    return subprocess.run([sys.executable, GENERATOR, '--src', src, '--out', out, *extra],
                          capture_output=True, text=True, timeout=60)


def snapshot(out):
    """{relative header path: (mtime_ns, content)}"""
    result = {}
    for root, _, files in os.walk(out):
        for fname in files:
            path = os.path.join(root, fname)
            with open(path, encoding='utf-8') as f:
                result[os.path.relpath(path, out)] = (os.stat(path).st_mtime_ns, f.read())
    return result


class MalformedFiles(unittest.TestCase):
    # (case, file, content, line, text expected in the message)
    CASES = [
        ('unknown type', 'bad_msgs/msg/A.msg', 'int32 a\nNoSuchType b\n', 2, 'unknown type NoSuchType'),
        ('unknown package', 'bad_msgs/msg/A.msg', 'nowhere_msgs/Point p\n', 1, 'unknown type nowhere_msgs/Point'),
        ('non-numeric array bound', 'bad_msgs/msg/A.msg', '\n# x\nint32[abc] a\n', 3, 'bad array bound [abc]'),
        ('zero array bound', 'bad_msgs/msg/A.msg', 'int32[<=0] a\n', 1, 'bad array bound [<=0]'),
        ('unclosed array', 'bad_msgs/msg/A.msg', 'int32[3 a\n', 1, 'missing "]" in array type int32[3'),
        ('bracket inside type', 'bad_msgs/msg/A.msg', 'int32[2]x[3] a\n', 1, 'bad array bound [2]x[3]'),
        ('bad string bound', 'bad_msgs/msg/A.msg', 'string<=x s\n', 1, 'bad string bound'),
        ('constant out of range', 'bad_msgs/msg/A.msg', 'uint8 LIMIT=256\n', 1, 'out of range'),
        ('negative unsigned default', 'bad_msgs/msg/A.msg', 'uint16 a -1\n', 1, 'out of range'),
        ('bad bool default', 'bad_msgs/msg/A.msg', 'bool flag maybe\n', 1, 'invalid bool value maybe'),
        ('bad float default', 'bad_msgs/msg/A.msg', 'float64 f fast\n', 1, 'invalid float64 value fast'),
        ('fixed array default size', 'bad_msgs/msg/A.msg', 'int32[2] a [1, 2, 3]\n', 1, 'the array holds 2'),
        ('bounded array default size', 'bad_msgs/msg/A.msg', 'int32[<=1] a [1, 2]\n', 1, 'more than its bound 1'),
        ('string default over bound', 'bad_msgs/msg/A.msg', 'string<=2 s "abc"\n', 1, 'longer than its bound 2'),
        ('unterminated string', 'bad_msgs/msg/A.msg', 'string s "abc\n', 1, 'unterminated string literal'),
        ('nested default', 'bad_msgs/msg/A.msg', 'base_msgs/Point p 1\n', 1, 'cannot have a default value'),
        ('array constant', 'bad_msgs/msg/A.msg', 'int32[] LIST=[1]\n', 1, 'primitive, non-array type'),
        ('lower-case constant', 'bad_msgs/msg/A.msg', 'int32 limit=1\n', 1, 'must be upper case'),
        ('camel-case field', 'bad_msgs/msg/A.msg', 'int32 someField\n', 1, 'lower snake case'),
        ('keyword field', 'bad_msgs/msg/A.msg', 'int32 class\n', 1, 'C++ keyword'),
        ('duplicate field', 'bad_msgs/msg/A.msg', 'int32 a\nint64 a\n', 2, 'duplicate name a'),
        ('missing name', 'bad_msgs/msg/A.msg', 'int32\n', 1, 'expected "<type> <name>'),
        ('service without separator', 'bad_msgs/srv/S.srv', 'int32 a\n', 1, 'expected 2 section(s)'),
        ('action with two sections', 'bad_msgs/action/Go.action', 'int32 a\n---\nint32 b\n', 3, 'expected 3 section(s)'),
        ('type name not CamelCase', 'bad_msgs/msg/lower.msg', 'int32 a\n', 1, 'must be CamelCase'),
    ]

    def test_each_malformed_file_fails_naming_file_and_line(self):
        for case, rel, text, line, expected in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as tmp:
                src, out = os.path.join(tmp, 'src'), os.path.join(tmp, 'out')
                write_tree(src, dict(BASE_FILES, **{rel: text}))
                proc = run(src, out)
                self.assertNotEqual(0, proc.returncode, proc.stdout)
                where = '%s:%d: error: ' % (os.path.join(src, rel), line)
                self.assertIn(where, proc.stderr)
                self.assertIn(expected, proc.stderr)
                self.assertFalse(os.path.exists(out), 'headers written despite errors')

    def test_recursive_messages_are_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, 'src')
            write_tree(src, {'loop_msgs/msg/A.msg': 'B b\n', 'loop_msgs/msg/B.msg': 'int32 x\nA a\n'})
            proc = run(src, os.path.join(tmp, 'out'))
            self.assertNotEqual(0, proc.returncode)
            self.assertIn('recursive message definition', proc.stderr)
            self.assertRegex(proc.stderr, re.escape(os.path.join(src, 'loop_msgs/msg/')) + r'[AB]\.msg:\d+: error:')

    def test_every_error_is_reported_in_one_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, 'src')
            write_tree(src, {'bad_msgs/msg/A.msg': 'Nope a\nint32 ok\nint8 b 1.5\n', 'bad_msgs/msg/B.msg': 'int8[x] b\n'})
            proc = run(src, os.path.join(tmp, 'out'))
            self.assertIn('A.msg:1: error:', proc.stderr)
            self.assertIn('A.msg:3: error:', proc.stderr)
            self.assertIn('B.msg:1: error:', proc.stderr)
            self.assertIn('3 error(s)', proc.stderr)

    def test_missing_source_folder_fails_cleanly(self):
        with tempfile.TemporaryDirectory() as tmp:
            proc = run(os.path.join(tmp, 'absent'), os.path.join(tmp, 'out'))
            self.assertNotEqual(0, proc.returncode)
            self.assertIn('interface folder not found', proc.stderr)
            self.assertNotIn('Traceback', proc.stderr)


class Output(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.tmp.name, 'src')
        self.out = os.path.join(self.tmp.name, 'out')
        write_tree(self.src, BASE_FILES)
        proc = run(self.src, self.out, '--stamp', os.path.join(self.tmp.name, 'stamp'))
        self.assertEqual(0, proc.returncode, proc.stderr)

    def tearDown(self):
        self.tmp.cleanup()

    def test_headers_follow_ros_paths_and_list_outputs_matches(self):
        listed = subprocess.run([sys.executable, GENERATOR, '--src', self.src, '--list-outputs'],
                                capture_output=True, text=True, timeout=60, check=True).stdout.split()
        self.assertEqual(sorted(listed), sorted(snapshot(self.out)))
        self.assertIn('demo_msgs/srv/get_sample.hpp', listed)
        self.assertTrue(os.path.exists(os.path.join(self.tmp.name, 'stamp')))

    def test_bare_header_prefers_own_package_then_std_msgs(self):
        headers = snapshot(self.out)
        self.assertIn('  std_msgs::msg::Header header;', headers['demo_msgs/msg/sample.hpp'][1])
        self.assertIn('  own_msgs::msg::Header header;', headers['own_msgs/msg/stamped.hpp'][1])

    def test_same_input_gives_identical_bytes(self):
        other = os.path.join(self.tmp.name, 'out2')
        self.assertEqual(0, run(self.src, other).returncode)
        self.assertEqual({k: v[1] for k, v in snapshot(self.out).items()},
                         {k: v[1] for k, v in snapshot(other).items()})

    def test_rerun_rewrites_only_changed_headers_and_drops_stale_ones(self):
        before = snapshot(self.out)
        proc = run(self.src, self.out)
        self.assertIn('0 header(s) updated', proc.stdout)
        self.assertEqual(before, snapshot(self.out))

        write_tree(self.src, {'demo_msgs/msg/Other.msg': 'Sample sample\nstring<=4 tag "xy"\n'})
        os.remove(os.path.join(self.src, 'demo_msgs/srv/GetSample.srv'))
        self.assertEqual(0, run(self.src, self.out).returncode)
        after = snapshot(self.out)
        changed = {k for k in after if after[k] != before.get(k)}
        self.assertEqual({'demo_msgs/msg/other.hpp', 'all_interfaces.hpp'}, changed)
        self.assertNotIn('demo_msgs/srv/get_sample.hpp', after)


class Names(unittest.TestCase):
    def test_snake_case_matches_ros_header_names(self):
        sys.path.insert(0, os.path.dirname(GENERATOR))
        import gen_interfaces
        cases = {'TaskCenterFsmStatus': 'task_center_fsm_status', 'GetMap': 'get_map',
                 'ColorRGBA': 'color_rgba', 'TFMessage': 'tf_message', 'Int16MultiArray': 'int16_multi_array',
                 'PointCloud2': 'point_cloud2', 'Pose2D': 'pose2_d', 'UUID': 'uuid', 'Point32': 'point32'}
        for name, expected in cases.items():
            self.assertEqual(expected, gen_interfaces.snake_case(name), name)


if __name__ == '__main__':
    GENERATOR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
