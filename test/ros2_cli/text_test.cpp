// Messages as the `ros2` tool writes them, compared with what ROS 2 Humble's tool prints for the
// same values: PyYAML's scalars and block lists, cut arrays, CSV lines and Python's repr().
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry_msgs/msg/polygon.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "message_filter.hpp"
#include "message_text.hpp"
#include "python_text.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "std_msgs/msg/float32.hpp"
#include "std_msgs/msg/float64.hpp"
#include "std_msgs/msg/int32_multi_array.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_interfaces/srv/add_two_ints.hpp"
#include "velkaron_protocol/srv/task_center_srv.hpp"

namespace
{

using ros2_cli::PrintOptions;
using ros2_cli::ToValue;
using ros2_cli::ToYaml;

struct FloatCase
{
  double value;
  const char * python;
  const char * yaml;
};

class Floats : public ::testing::TestWithParam<FloatCase> {};

TEST_P(Floats, ReadAsPythonAndPyYamlWriteThem)
{
  EXPECT_EQ(GetParam().python, ros2_cli::PythonFloat(GetParam().value));
  EXPECT_EQ(GetParam().yaml, ros2_cli::YamlFloat(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(
  Table, Floats, ::testing::Values(
    FloatCase{0.0, "0.0", "0.0"},
    FloatCase{-0.0, "-0.0", "-0.0"},
    FloatCase{1e-07, "1e-07", "1.0e-07"},
    FloatCase{1.5, "1.5", "1.5"},
    FloatCase{123.0, "123.0", "123.0"},
    FloatCase{0.0001, "0.0001", "0.0001"},
    FloatCase{0.00001234, "1.234e-05", "1.234e-05"},
    FloatCase{1e15, "1000000000000000.0", "1000000000000000.0"},
    FloatCase{1e16, "1e+16", "1.0e+16"},
    FloatCase{2.5e300, "2.5e+300", "2.5e+300"},
    FloatCase{0.1, "0.1", "0.1"},
    FloatCase{static_cast<double>(0.1f), "0.10000000149011612", "0.10000000149011612"},
    FloatCase{std::numeric_limits<double>::infinity(), "inf", ".inf"},
    FloatCase{-std::numeric_limits<double>::infinity(), "-inf", "-.inf"},
    FloatCase{std::nan(""), "nan", ".nan"}));

struct StringCase
{
  std::string text;
  std::string yaml;
};

class Strings : public ::testing::TestWithParam<StringCase> {};

TEST_P(Strings, ArePlainOnlyWhenPyYamlReadsThemBackAsTheSameString)
{
  std_msgs::msg::String message;
  message.data = GetParam().text;
  EXPECT_EQ("data: " + GetParam().yaml + "\n", ToYaml(ToValue(message)));
}

INSTANTIATE_TEST_SUITE_P(
  Table, Strings, ::testing::Values(
    StringCase{"", "''"},
    StringCase{"map", "map"},
    StringCase{"hello world", "hello world"},
    StringCase{"it's", "it's"},
    StringCase{"yes", "'yes'"},
    StringCase{"Off", "'Off'"},
    StringCase{"123", "'123'"},
    StringCase{"0x1F", "'0x1F'"},
    StringCase{"1.0", "'1.0'"},
    StringCase{"1e3", "1e3"},
    StringCase{".inf", "'.inf'"},
    StringCase{"null", "'null'"},
    StringCase{"~", "'~'"},
    StringCase{"2001-12-14", "'2001-12-14'"},
    StringCase{"a: b", "'a: b'"},
    StringCase{"x:y", "x:y"},
    StringCase{"x:", "'x:'"},
    StringCase{"- x", "'- x'"},
    StringCase{"#x", "'#x'"},
    StringCase{"x #y", "'x #y'"},
    StringCase{"...", "'...'"},
    StringCase{"@home", "'@home'"},
    StringCase{" lead", "' lead'"},
    StringCase{"trail ", "'trail '"},
    StringCase{"a,b", "a,b"},
    StringCase{"tab\there", "\"tab\\there\""},
    StringCase{"a\nb", "'a\n\n  b'"},
    StringCase{"don't: stop", "'don''t: stop'"}));

TEST(MessageYaml, NestedMessagesIndentAndListsOfMessagesStartWithADash)
{
  geometry_msgs::msg::Polygon polygon;
  polygon.points.resize(2);
  polygon.points[0].x = 1.0f;
  polygon.points[1].y = 2.5f;
  EXPECT_EQ(
    "points:\n"
    "- x: 1.0\n"
    "  y: 0.0\n"
    "  z: 0.0\n"
    "- x: 0.0\n"
    "  y: 2.5\n"
    "  z: 0.0\n",
    ToYaml(ToValue(polygon)));

  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = "map";
  EXPECT_EQ(
    "header:\n"
    "  stamp:\n"
    "    sec: 0\n"
    "    nanosec: 0\n"
    "  frame_id: map\n"
    "pose:\n"
    "  position:\n"
    "    x: 0.0\n"
    "    y: 0.0\n"
    "    z: 0.0\n"
    "  orientation:\n"
    "    x: 0.0\n"
    "    y: 0.0\n"
    "    z: 0.0\n"
    "    w: 1.0\n",
    ToYaml(ToValue(pose)));
}

TEST(MessageYaml, NumberListsAreBlockListsAndEmptyOnesFlow)
{
  std_msgs::msg::Int32MultiArray array;
  array.data = {1, -2};
  EXPECT_EQ(
    "layout:\n"
    "  dim: []\n"
    "  data_offset: 0\n"
    "data:\n"
    "- 1\n"
    "- -2\n",
    ToYaml(ToValue(array)));
}

TEST(MessageYaml, ArraysAndStringsAreCutAfterTheTruncateLength)
{
  std_msgs::msg::Int32MultiArray array;
  array.data = {1, 2, 3};
  PrintOptions options;
  options.truncate_length = 2;
  EXPECT_EQ(
    "layout:\n  dim: []\n  data_offset: 0\ndata:\n- 1\n- 2\n- '...'\n",
    ToYaml(ToValue(array), options));

  std_msgs::msg::String text;
  text.data = "abcdef";
  EXPECT_EQ("data: abc...\n", ToYaml(ToValue(text), PrintOptions{3, false, false, false}));
  EXPECT_EQ("data: abcdef\n", ToYaml(ToValue(text), PrintOptions{}));
}

TEST(MessageYaml, NoArrAndNoStrAbbreviateWithTypeAndLength)
{
  std_msgs::msg::Int32MultiArray array;
  array.data = {1, 2, 3};
  EXPECT_EQ(
    "layout:\n"
    "  dim: '<sequence type: std_msgs/msg/MultiArrayDimension, length: 0>'\n"
    "  data_offset: 0\n"
    "data: '<sequence type: int32, length: 3>'\n",
    ToYaml(ToValue(array), PrintOptions{std::nullopt, true, false, false}));

  sensor_msgs::msg::Imu imu;
  const std::string text = ToYaml(ToValue(imu), PrintOptions{std::nullopt, true, true, false});
  EXPECT_NE(std::string::npos, text.find("orientation_covariance: '<array type: double[9]>'"))
    << text;
  EXPECT_NE(std::string::npos, text.find("frame_id: '<string length: <0>>'")) << text;
}

TEST(MessageYaml, FlowStyleIsOneLine)
{
  geometry_msgs::msg::PoseStamped pose;
  EXPECT_EQ(
    "{header: {stamp: {sec: 0, nanosec: 0}, frame_id: ''}, pose: {position: {x: 0.0, y: 0.0, "
    "z: 0.0}, orientation: {x: 0.0, y: 0.0, z: 0.0, w: 1.0}}}\n",
    ToYaml(ToValue(pose), PrintOptions{std::nullopt, false, false, true}));
}

TEST(MessageCsv, EveryFieldDepthFirstWithPythonNumbers)
{
  std_msgs::msg::Int32MultiArray array;
  array.data = {1, 2, 3};
  EXPECT_EQ(",0,1,2,3", ros2_cli::ToCsv(ToValue(array)));
  EXPECT_EQ(",0,1,2,...", ros2_cli::ToCsv(ToValue(array), PrintOptions{2, false, false, false}));

  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = "map";
  pose.pose.position.x = 1e-07;
  EXPECT_EQ("0,0,map,1e-07,0.0,0.0,0.0,0.0,0.0,1.0", ros2_cli::ToCsv(ToValue(pose)));
}

TEST(PythonRepr, ServiceTypesPrintAsRclpyClasses)
{
  test_interfaces::srv::AddTwoInts::Request request;
  request.a = 1;
  request.b = -2;
  EXPECT_EQ(
    "test_interfaces.srv.AddTwoInts_Request(a=1, b=-2)", ros2_cli::PythonRepr(ToValue(request)));

  velkaron_protocol::srv::TaskCenterSrv::Response response;
  response.message = "it's done";
  response.reply = {1, 2};
  EXPECT_EQ(
    "velkaron_protocol.srv.TaskCenterSrv_Response(code=0, message=\"it's done\", reply=[1, 2])",
    ros2_cli::PythonRepr(ToValue(response)));

  geometry_msgs::msg::PoseStamped pose;
  pose.pose.position.x = 1e-07;
  EXPECT_EQ(
    "geometry_msgs.msg.PoseStamped(header=std_msgs.msg.Header(stamp=builtin_interfaces.msg.Time("
    "sec=0, nanosec=0), frame_id=''), pose=geometry_msgs.msg.Pose(position=geometry_msgs.msg."
    "Point(x=1e-07, y=0.0, z=0.0), orientation=geometry_msgs.msg.Quaternion(x=0.0, y=0.0, z=0.0, "
    "w=1.0)))",
    ros2_cli::PythonRepr(ToValue(pose)));

  sensor_msgs::msg::Imu imu;
  imu.angular_velocity_covariance[0] = 0.5;
  const std::string text = ros2_cli::PythonRepr(ToValue(imu));
  EXPECT_NE(std::string::npos, text.find("orientation_covariance=array([0., 0., 0., 0., 0., 0., "
    "0., 0., 0.])")) << text;
  EXPECT_NE(std::string::npos, text.find("angular_velocity_covariance=array([0.5, 0. , 0. , "))
    << text;
}

TEST(PythonRepr, StringsAndBytesPickTheQuoteAndEscapeAsPythonDoes)
{
  EXPECT_EQ("'a\\tb\\n'", ros2_cli::PythonString("a\tb\n"));
  EXPECT_EQ("\"it's\"", ros2_cli::PythonString("it's"));
  EXPECT_EQ("'both \\' and \"'", ros2_cli::PythonString("both ' and \""));
  EXPECT_EQ("'\xc3\xa9\\x01'", ros2_cli::PythonString("\xc3\xa9\x01"));  // UTF-8 stays
  EXPECT_EQ("b'\\x00\\xff\"'", ros2_cli::PythonBytes({0x00, 0xff, '"'}));
  EXPECT_EQ("b\"'\\\\\"", ros2_cli::PythonBytes({'\'', '\\'}));
}

TEST(PythonStr, FieldsPrintAsPythonPrintsThem)
{
  std_msgs::msg::Int32MultiArray array;
  array.data = {1, 2};
  EXPECT_EQ("array('i', [1, 2])", ros2_cli::PythonStr(ToValue(array.data)));
  EXPECT_EQ("array('i')", ros2_cli::PythonStr(ToValue(std::vector<int32_t>{})));
  EXPECT_EQ("['a', 'b']", ros2_cli::PythonStr(ToValue(std::vector<std::string>{"a", "b"})));
  EXPECT_EQ("map", ros2_cli::PythonStr(ToValue(std::string("map"))));
  EXPECT_EQ("True", ros2_cli::PythonStr(ToValue(true)));
  EXPECT_EQ("0.0", ros2_cli::PythonStr(ToValue(0.0)));
}

TEST(FieldPath, NamesEachPartOrSaysWhichObjectLacksIt)
{
  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = "map";
  const auto value = ToValue(pose);
  std::string error;
  const ros2_cli::Value * frame = ros2_cli::FieldAt(value, {"header", "frame_id"}, error);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ("map", frame->text);
  EXPECT_EQ(nullptr, ros2_cli::FieldAt(value, {"header", "frame"}, error));
  EXPECT_EQ("'Header' object has no attribute 'frame'", error);
  EXPECT_EQ(nullptr, ros2_cli::FieldAt(value, {"header", "frame_id", "x"}, error));
  EXPECT_EQ("'str' object has no attribute 'x'", error);
}

struct FilterCase
{
  std::string expression;
  bool matches;
};

class Filters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filters, ComparisonsOfFieldsDecideAsPythonWould)
{
  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = "map";
  pose.pose.position.x = 1.5;
  std::string error;
  auto filter = ros2_cli::MessageFilter::Parse(GetParam().expression, error);
  ASSERT_TRUE(filter.has_value()) << error;
  EXPECT_EQ(GetParam().matches, filter->Matches(ToValue(pose)));
}

INSTANTIATE_TEST_SUITE_P(
  Table, Filters, ::testing::Values(
    FilterCase{"m.pose.position.x > 1", true},
    FilterCase{"m.pose.position.x >= 1.5 and m.header.frame_id == 'map'", true},
    FilterCase{"m.pose.position.x < 1 or m.header.frame_id != \"map\"", false},
    FilterCase{"not (m.pose.position.y == 0)", false},
    FilterCase{"m.header.frame_id", true},
    FilterCase{"m.header.stamp.sec", false},
    FilterCase{"m.header.frame_id == 1", false},
    FilterCase{"m.missing == 1", false}));

TEST(Filters, ExpressionsOutsideThePartUnderstoodAreRefused)
{
  for (const char * expression : {"import os", "m.x ==", "m.data[0] == 1", "(m.x == 1", "len(m)"}) {
    std::string error;
    EXPECT_FALSE(ros2_cli::MessageFilter::Parse(expression, error).has_value()) << expression;
    EXPECT_FALSE(error.empty()) << expression;
  }
}

}  // namespace
