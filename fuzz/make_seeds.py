#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz harness, built from the inputs the test suites use.

usage: make_seeds.py <source dir> <output dir>

Protocol-buffer seeds are written in text form here and encoded with protoc; YAML and JSON seeds
are read from the tests' own files.
"""
import os
import re
import struct
import subprocess
import sys

SOURCE = os.path.abspath(sys.argv[1])
OUT = os.path.abspath(sys.argv[2])
PROTO_PATHS = [SOURCE, os.path.join(SOURCE, 'platform/proto_deps'),
               '/usr/share/gocode/src/github.com/gogo/googleapis', '/usr/include']


def encode(message_type, text):
    """Binary form of `text`, a message of `message_type` in protobuf text format."""
    proto = {
        'task_center': 'robot/task_center.proto',
        'robot': 'robot/robot.proto',
        'manage_task_map': 'cloud/operate_zone.proto',
        'lift_system_cloud': 'cloud/lift_system_cloud.proto',
        'velkaron_base_station_manager': 'robot/base_station_manager.proto',
        'velkaron_temporary_docking_point': 'robot/temporary_docking_point.proto',
    }[message_type.split('.')[0]]
    if message_type == 'manage_task_map.PointOfInterest':
        proto = 'cloud/operate_poi.proto'
    args = ['protoc', '--encode=' + message_type] + ['-I' + p for p in PROTO_PATHS] + [proto]
    return subprocess.run(args, input=text.encode(), stdout=subprocess.PIPE, check=True).stdout


def chunk(data):
    """One FuzzedDataProvider::ConsumeRandomLengthString string followed by its terminator."""
    return data.replace(b'\\', b'\\\\') + b'\\n'


def write(harness, name, data):
    folder = os.path.join(OUT, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(data)


def raw_strings(path):
    """The raw string literals R"(...)" of a test source."""
    with open(os.path.join(SOURCE, path), encoding='utf-8') as source:
        return re.findall(r'R"\((.*?)\)"', source.read(), re.S)


# "do_task": the pairs of the dispatch tests with their payloads.
JOB = '''id: "job-1" name: "office" task_type: 1
action_zone { map_id: 1 name: "zone_a" sweep: 1 vacuum: 1
  action_data { num_of_points: 2 action_pts { x: 1 y: 2 angle: 0.5 move_speed: 0.6 }
                action_pts { x: 3 y: 4 } }
  zone { X: 0 Y: 0 } zone { X: 5 Y: 0 } zone { X: 5 Y: 5 } }
sub_task { uuid: "s1" type: 0 } sub_task { uuid: "s2" type: 1 }'''
DO_TASK = [
    (1, 1, 'task_center.PoseRequest', 'map_id: 1 dims: [1.0, 2.0] map_id_str: "m1"'),
    (2, 1, 'task_center.PoseRequest', 'dims: [3.0, 4.0, 0.5] map_id_str: "m1"'),
    (2, 103, 'task_center.SupplyTagMessage', 'tag: 1'),
    (2, 106, None, ''),
    (4, 2001, 'task_center.TaskDesc', JOB),
    (5, 301, 'task_center.SlamWork', 'map_id_str: "new_map"'),
    (5, 302, None, ''), (5, 303, 'task_center.SlamWork', 'map_id_str: "new_map"'),
    (5, 4, None, ''),
    (7, 501, None, ''), (7, 502, None, ''), (7, 503, None, ''), (7, 504, None, ''),
    (7, 505, None, ''), (7, 506, None, ''),
    (9, 601, 'task_center.TakeElevatorInfo', 'origin_map_str: "floor_1" target_map_str: "floor_2"'),
    (10, 103, 'task_center.SupplyTagMessage', 'tag: 2'),
    (10, 105, None, ''),
    (101, 1001, None, ''), (101, 1002, None, ''), (101, 1004, None, ''),
    (101, 1005, None, ''), (101, 1006, None, ''), (101, 1007, None, ''),
    (102, 2002, 'task_center.SetDefaultMap', 'map_id_str: "absent_map"'),
    (102, 3001, 'task_center.DelMapRequest', 'map_id_str: "absent_map"'),
    (102, 20003, 'task_center.SetMainSwitch', 'open_switch: true'),
    (200, 5, None, ''), (200, 701, None, ''), (200, 702, None, ''), (200, 30003, None, ''),
    (200, 40001, None, ''), (300, 30001, None, ''), (300, 30002, None, ''),
    (1000, 2001, 'task_center.TaskDesc', JOB), (1001, 2001, None, ''),
    (3, 1, None, ''), (4, 2002, None, ''),
]
for model, cmd, message_type, text in DO_TASK:
    payload = encode(message_type, text) if message_type else b''
    write('do_task_fuzzer', '%d_%d' % (model, cmd), struct.pack('<HH', model, cmd) + payload)

# "robot_info_update": the snapshot and the part updates of its tests.
ROBOT_INFO = {
    'full': '''sensor_data { battery { status: SensorData_Valid remain_ratio: 80 voltage: 24000 }
                            dust_box { value: 40 } }
               motor_data { seq: 7 main_brush_motor { motor_rpm: 1200 } }
               clean_robot_report { emergency_btn: EmergencyStop }''',
    'empty_battery': 'sensor_data { battery { status: SensorData_Valid remain_ratio: 0 } }',
    'motor_only': 'motor_data { seq: 8 }',
    'report_only': 'clean_robot_report { }',
}
for name, text in ROBOT_INFO.items():
    write('robot_info_update_fuzzer', name, encode('robot.RobotInfo', text))
write('robot_info_update_fuzzer', 'not_a_message', b'\xff\xff\xff')

# Map files: a usable map of the station-data tests, and history files of the map tests.
ZONE = encode('manage_task_map.ZoneData', '''Id { uuid: "0123456789abcdef" }
    ZoneNativeId { uuid: "0123456789abcdef" }
    PoiIds { uuids { uuid: "fedcba9876543210" } uuids { uuid: "xxxxxxxxxx" } }''')
INFO = encode('manage_task_map.ZoneInfo', '''Id { uuid: "0123456789abcdef" } Resolution: 0.05
    Origin: " [-10.0, -5.0, 0.0] "''')
POI = encode('manage_task_map.PointOfInterest', '''id { uuid: "fedcba9876543210" } bs_id: "b1"
    start_point { X: 4.0 Y: 2.0 yaw: 1.5 }''')
for name, history in [('history_plain', b'm1'), ('history_blanks', b'  abc def\n'),
                      ('history_escape', b'../m1'), ('history_not_text', b'm\xff1')]:
    write('map_files_fuzzer', name, chunk(ZONE) + chunk(INFO) + chunk(POI) + history)
write('map_files_fuzzer', 'origin_short', chunk(ZONE) + chunk(encode(
    'manage_task_map.ZoneInfo', 'Id { uuid: "0123456789abcdef" } Resolution: 0.05 Origin: "[]"'))
    + chunk(POI) + b'm1')

# Counter file: the contents of the counter load tests.
for name, text in [('two_counters', b'30,50'), ('third_field', b'30,50,70'),
                   ('leading_blank', b' 30,50\n'), ('lone_number', b'30'), ('letters', b'abc,def'),
                   ('beyond_int', b'99999999999,1'), ('beyond_a_dose', b'0,2000000000'),
                   ('largest_doses', b'100000,100000'), ('empty', b'')]:
    write('counter_file_fuzzer', name, text)

# Station JSON: every JSON text of the station wire tests, for each expected message.
for index, text in enumerate(t for t in raw_strings('test/site_schemas/station_wire_test.cpp')
                             if t.lstrip().startswith('{')):
    for selector in range(8):
        write('station_json_fuzzer', 'json%d_%d' % (index, selector),
              bytes([selector]) + text.encode())

# --ros-args and parameter files: the parameter texts of the tests and the example files.
yaml_texts = [t for path in ['test/ros2/parameters_test.cpp', 'test/startup/startup_process_test.cpp']
              for t in raw_strings(path) if 'ros__parameters' in t]
for name in sorted(os.listdir(os.path.join(SOURCE, 'config'))):
    if name.endswith('.yaml'):
        with open(os.path.join(SOURCE, 'config', name), encoding='utf-8') as f:
            yaml_texts.append(f.read())
ARGUMENT_SETS = [
    [b'--params-file', b'@params'],
    [b'--params-file', b'@params', b'-p', b'shared:=from_cli', b'-p', b'cli_array:=[1.5, 2.5]'],
    [b'-p', b'auto_value:=3', b'--log-level', b'debug'],
    [b'--log-level', b'task_center:=warn', b'-r', b'a:=b', b'--', b'plain'],
    [b'-p', b'no_separator'],
]
for index, text in enumerate(yaml_texts):
    for number, arguments in enumerate(ARGUMENT_SETS):
        write('ros_args_fuzzer', 'params%d_args%d' % (index, number),
              chunk(text.encode()) + b''.join(chunk(a) for a in arguments))

# cdr_fuzzer: a type selector byte, then a CDR sample (little-endian encapsulation).
HEADER = b'\x00\x01\x00\x00'
# TaskCenterFsmStatus: header {stamp {sec, nanosec}, frame_id "map"}, status 1, sub_status 2.
write('cdr_fuzzer', 'fsm_status', b'\x00' + HEADER + struct.pack('<iiI', 5, 6, 4) + b'map\x00' +
      struct.pack('<ii', 1, 2))
# TaskCenterSrv request: model 101, cmd 1001, biz_data [1, 2, 3].
write('cdr_fuzzer', 'do_task_request', b'\x01' + HEADER + struct.pack('<iiI', 101, 1001, 3) +
      b'\x01\x02\x03')
# GoalStatusArray: one status (uuid, stamp, status 4).
write('cdr_fuzzer', 'goal_status', b'\x02' + HEADER + struct.pack('<I', 1) + bytes(range(16)) +
      struct.pack('<iIb', 7, 8, 4))
write('cdr_fuzzer', 'marker_array_empty', b'\x03' + HEADER + struct.pack('<I', 0))

# geometry_input_fuzzer: numbers for outlines, a path and wastes; a ring with a corner at 1e20
# among ordinary ones, as perception once sent.
RING = struct.pack('<8f', 2, 2, 1e20, 2, 4, 4, 2, 4)
write('geometry_input_fuzzer', 'far_corner', RING * 4 + bytes([4, 4, 3, 2]))
write('geometry_input_fuzzer', 'ordinary', struct.pack('<16f', *range(16)) * 4 + bytes([6, 4, 2]))

# lift_reply_fuzzer: the replies of a plain ride in the order the harness asks (waiting point,
# lift, the two renewals, order, arrival, doors, device info, end, the leases given back), and
# the same with the lift refused and with a car that is not yet there.
LIFT_POINT = 'cur_map_wait_lift_p { X: 2 } cur_map_take_lift_p { X: 3 } ' \
    'tar_map_wait_lift_p { X: 2 Y: 5 } tar_map_take_lift_p { X: 3 Y: 5 yaw: 1 }'
LIFT_RIDE = [
    ('GetTakeLiftWaitPointRsp', 'lift_wait_point { X: 1 Y: 1 } lift_wait_point_id: "WP1" '
     'lift_id: "L1" reflush_time: 2000000000 remain_valid_time: 300'),
    ('GetLiftRsp', 'lift_id: "L1" take_lift_point_set { %s } reflush_time: 2000000000 '
     'remain_valid_time: 300' % LIFT_POINT),
    ('ContinueUseLiftWaitPointRsp', 'lift_wait_point_id: "WP1" reflush_time: 2000000000 '
     'remain_valid_time: 300'),
    ('ContinueUseLiftRsp', 'lift_id: "L1" reflush_time: 2000000000 remain_valid_time: 300'),
    ('OrderLiftRsp', 'origin_floor: 1 target_floor: 2'),
    ('GetLiftArrivedInfoRsp', 'lift_status: ARRIVE_START_FLOOR'),
    ('OperateLiftDoorRsp', ''), ('OperateLiftDoorRsp', ''),
    ('GetLiftDeviceInfoRsp', 'current_floor: 1'),
    ('EndTakeLiftRsp', ''), ('AbandonLiftWaitPointRsp', ''), ('AbandonLiftRsp', ''),
]


def lift_seed(replies):
    return b''.join(chunk(encode('lift_system_cloud.' + t, text)) for t, text in replies)


write('lift_reply_fuzzer', 'plain_ride', lift_seed(LIFT_RIDE))
write('lift_reply_fuzzer', 'lift_occupied', lift_seed(
    LIFT_RIDE[:1] + [('GetLiftRsp', 'status_code: LIFT_OCCUPIED')] + LIFT_RIDE[2:]))
write('lift_reply_fuzzer', 'order_queued', lift_seed(
    LIFT_RIDE[:4] + [('OrderLiftRsp', 'status_code: ORDER_IN_QUEUE')] + LIFT_RIDE[5:]))

# lease_reply_fuzzer: for the base station, then the docking point: a grant, its return, two
# renewals; and the same with the grant refused.
STATION = [
    ('velkaron_base_station_manager.AllocBaseStationRsp', 'alloc_status: true station_id: "s1" '
     'station_meta { map_id: "floor1" pose { X: 1.5 } } valid_time { seconds: 2000000000 }'),
    ('velkaron_base_station_manager.FreeBaseStationRsp', 'free_status: true'),
    ('velkaron_base_station_manager.AliveBaseStationRsp',
     'alive_status: true valid_time { seconds: 2000000300 }'),
    ('velkaron_base_station_manager.AliveBaseStationRsp', 'alive_status: false'),
]
DOCKING = [
    ('velkaron_temporary_docking_point.AllocTdpRsp', 'alloc_status: true tdp_id: "t1" '
     'tdp_meta { map_id: "floor1" pose { X: 2 Y: 1 yaw: 0.5 } } valid_time { seconds: 2000000000 }'),
    ('velkaron_temporary_docking_point.FreeTdpRsp', 'free_status: true'),
    ('velkaron_temporary_docking_point.KeepTdpRsp',
     'alive_status: true valid_time { seconds: 2000000300 }'),
    ('velkaron_temporary_docking_point.KeepTdpRsp', 'alive_status: true'),
]


def lease_seed(replies):
    return b''.join(chunk(encode(t, text)) for t, text in replies)


write('lease_reply_fuzzer', 'granted', lease_seed(STATION + DOCKING))
write('lease_reply_fuzzer', 'refused', lease_seed(
    [(STATION[0][0], 'alloc_status: false')] + STATION[2:] + [(DOCKING[0][0], '')] + DOCKING[2:]))

# perception_input_fuzzer: numbers taken by FuzzedDataProvider from both ends; a few plain
# patterns to start from.
write('perception_input_fuzzer', 'plain', struct.pack('<16d', *[0.5 * i for i in range(16)]) +
      bytes(range(32)))
write('perception_input_fuzzer', 'repeated_ids', bytes([1, 1, 0, 1]) * 40)

# param_set_fuzzer: FuzzedDataProvider takes the count, the rows and the values from the input's
# end; a few patterns to start from.
write('param_set_fuzzer', 'zeros', bytes(64))
write('param_set_fuzzer', 'ascending', bytes(range(256)))
write('param_set_fuzzer', 'ones', b'\xff' * 64)

# tree_file_fuzzer: the center's own tree file and the small ones of the tests.
with open(os.path.join(SOURCE, 'share/xml/exception_handle_tree.xml'), 'rb') as tree:
    write('tree_file_fuzzer', 'exception_handle_tree', tree.read())
write('tree_file_fuzzer', 'one_leaf', b'<root main_tree_to_execute="T"><BehaviorTree ID="T">'
      b'<AlwaysSuccess/></BehaviorTree></root>')
write('tree_file_fuzzer', 'own_subtree', b'<root main_tree_to_execute="T"><BehaviorTree ID="T">'
      b'<SubTree ID="T"/></BehaviorTree></root>')
