// Ports and the blackboard: literals, references, defaults, conversions, outputs and subtrees.
#include <gtest/gtest.h>

#include <behaviortree_cpp_v3/bt_factory.h>

#include <functional>
#include <string>

namespace
{

using BT::NodeStatus;

// Reads "in" as int and copies it, plus one, into "out".
class AddOne : public BT::SyncActionNode
{
public:
  AddOne(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}

  static BT::PortsList providedPorts()
  {
    // Only "step" declares a default, so a tag that omits it adds 1, while a tag that omits "in"
    // makes getInput return an error.
    return {BT::InputPort<int>("in"), BT::InputPort<int>("step", 1, "added"),
      BT::OutputPort<int>("out")};
  }

  BT::NodeStatus tick() override
  {
    BT::Optional<int> in = getInput<int>("in");
    // Written on both paths: a tick that reads "in" clears the text left by an earlier failure,
    // and a failing tick stores the library's message.
    last_error = in ? std::string() : in.error();
    if (!in) {
      return BT::NodeStatus::FAILURE;
    }
    // value() can unwrap here without the attribute being present, because the port's declared
    // default of 1 is returned then.
    const int step = getInput<int>("step").value();
    // A setOutput that returns an error becomes FAILURE; a type clash with the entry is thrown
    // instead and leaves tick() as an exception.
    return setOutput("out", in.value() + step) ? BT::NodeStatus::SUCCESS :
           BT::NodeStatus::FAILURE;
  }

  // Static because the tests never hold the node that the factory creates. All instances share it,
  // so it has to be read before another AddOne ticks.
  static inline std::string last_error;
};

// The default argument is evaluated at each call, so trees built without a blackboard don't see
// each other's entries.
BT::Tree Build(BT::BehaviorTreeFactory & factory, const std::string & body,
  BT::Blackboard::Ptr blackboard = BT::Blackboard::create())
{
  return factory.createTreeFromText(
    "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">" + body + "</BehaviorTree>"
    "</root>", blackboard);
}

class Ports : public ::testing::Test
{
protected:
  // Runs before each test on a new factory, so the extra nodes some tests register do not reach
  // the others.
  void SetUp() override {factory.registerNodeType<AddOne>("AddOne");}
  BT::BehaviorTreeFactory factory;
};

TEST_F(Ports, LiteralAndDefault)
{
  auto blackboard = BT::Blackboard::create();
  auto tree = Build(factory, R"(<AddOne in="41" out="{result}"/>)", blackboard);
  EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::SUCCESS);
  EXPECT_EQ(blackboard->get<int>("result"), 42);
}

TEST_F(Ports, BlackboardReferenceIsReadAtEachTick)
{
  auto blackboard = BT::Blackboard::create();
  auto tree = Build(factory, R"(<AddOne in="{x}" step="10" out="{x}"/>)", blackboard);
  // Set after the tree is built, which works because the reference is resolved when the node
  // ticks. The entry is both input and output: 1 + 10 = 11 after the first tick, 11 + 10 = 21
  // after the second.
  blackboard->set("x", 1);
  EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::SUCCESS);
  EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::SUCCESS);
  EXPECT_EQ(blackboard->get<int>("x"), 21);
  EXPECT_EQ(tree.rootBlackboard(), blackboard);
}

TEST_F(Ports, MissingEntryUnboundPortAndBadValueAreErrorsNotExceptions)
{
  struct Row
  {
    std::string body;
    std::string error_part;
  };
  // Three ways for "in" to fail: a reference to an entry nobody set, a port with neither attribute
  // nor default, and a literal that is not a number. All three trees build; the error appears only
  // when the node ticks.
  for (const Row & row : {Row{R"(<AddOne in="{absent}" out="{r}"/>)", "absent"},
      Row{R"(<AddOne out="{r}"/>)", "input_ports does not contain the key: [in]"},
      Row{R"(<AddOne in="forty" out="{r}"/>)", "forty"}})
  {
    auto tree = Build(factory, row.body);
    EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::FAILURE) << row.body;
    EXPECT_NE(AddOne::last_error.find(row.error_part), std::string::npos) << AddOne::last_error;
  }
}

TEST(Blackboard, ConversionsBetweenStoredAndReadTypes)
{
  auto blackboard = BT::Blackboard::create();
  blackboard->set("int", 7);
  blackboard->set("text", std::string("12"));
  // 2 to the power of 40 does not fit in a 32-bit int, so reading it as int must throw instead of
  // truncating. The 0.5 below must throw as well, since an int would lose its fraction.
  blackboard->set("big", int64_t(1) << 40);
  blackboard->set("half", 0.5);
  EXPECT_DOUBLE_EQ(blackboard->get<double>("int"), 7.0);
  EXPECT_EQ(blackboard->get<int>("text"), 12);
  EXPECT_EQ(blackboard->get<std::string>("text"), "12");
  EXPECT_THROW(blackboard->get<int>("big"), BT::RuntimeError);
  EXPECT_THROW(blackboard->get<int>("half"), BT::RuntimeError);
  EXPECT_THROW(blackboard->get<int>("none"), BT::RuntimeError);
  int value = 0;
  // The overload with an output argument reports a missing entry by returning false, where the one
  // above throws.
  EXPECT_FALSE(blackboard->get("none", value));
  blackboard->set("int", 8);
  EXPECT_EQ(blackboard->get<int>("int"), 8);
}

TEST_F(Ports, OnePortTypePerEntry)
{
  class Text : public BT::SyncActionNode
  {
  public:
    Text(const std::string & name, const BT::NodeConfiguration & config)
    : BT::SyncActionNode(name, config) {}
    // The type differs from the int that AddOne declares for its "in" port, so binding both ports
    // to {x} is a clash.
    static BT::PortsList providedPorts() {return {BT::InputPort<std::vector<double>>("in")};}
    BT::NodeStatus tick() override {return BT::NodeStatus::SUCCESS;}
  };
  factory.registerNodeType<Text>("Text");
  try {
    Build(factory, "<Sequence>\n<AddOne in=\"{x}\" out=\"{y}\"/>\n<Text in=\"{x}\"/>\n</Sequence>");
    FAIL() << "a second type for {x} was accepted";
  } catch (const BT::RuntimeError & error) {
    EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
  }
}

TEST_F(Ports, SubtreeRemappingAndSharedBlackboard)
{
  const char * xml = R"(
<root main_tree_to_execute="Main">
  <BehaviorTree ID="Main">
    <Sequence>
      <SubTree ID="Inc" value="{outer}"/>
      <SubTree ID="IncShared" __shared_blackboard="true"/>
    </Sequence>
  </BehaviorTree>
  <BehaviorTree ID="Inc"><AddOne in="{value}" out="{value}"/></BehaviorTree>
  <BehaviorTree ID="IncShared"><AddOne in="{outer}" out="{outer}"/></BehaviorTree>
</root>)";
  auto blackboard = BT::Blackboard::create();
  blackboard->set("outer", 5);
  auto tree = factory.createTreeFromText(xml, blackboard);
  EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::SUCCESS);
  // Inc reaches outer through its remapped value and makes 5 into 6; IncShared then uses the
  // parent's entry directly and makes it 7.
  EXPECT_EQ(blackboard->get<int>("outer"), 7);
  // One blackboard for Main and one for Inc; the shared subtree adds none.
  EXPECT_EQ(tree.blackboard_stack.size(), 2u);
}

// Reads "in" as double.
class HalfOf : public BT::SyncActionNode
{
public:
  HalfOf(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<double>("in")};}
  BT::NodeStatus tick() override
  {
    return getInput<double>("in") ? BT::NodeStatus::SUCCESS : BT::NodeStatus::FAILURE;
  }
};

// Writes a double through an output port of any type.
class WriteHalf : public BT::SyncActionNode
{
public:
  WriteHalf(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  // No type is given, so building a tree records none for the entry and a clash can only show when
  // the node writes.
  static BT::PortsList providedPorts() {return {BT::OutputPort("out")};}
  BT::NodeStatus tick() override
  {
    return setOutput("out", 0.5) ? BT::NodeStatus::SUCCESS : BT::NodeStatus::FAILURE;
  }
};

struct EntryTypeCase
{
  std::string title;
  std::function<void(BT::Blackboard &)> before;  // what the program sets before the tree
  std::string body;
  bool built;
};

void PrintTo(const EntryTypeCase & tc, std::ostream * os) {*os << tc.title;}

class EntryType : public ::testing::TestWithParam<EntryTypeCase> {};

TEST_P(EntryType, TypeOfASetEntryMustMatchThePortsOfTheTree)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<AddOne>("AddOne");
  factory.registerNodeType<HalfOf>("HalfOf");
  auto blackboard = BT::Blackboard::create();
  // Has to run before Build: the entry's type must already be set for the ports to be checked
  // against it during parsing.
  GetParam().before(*blackboard);
  if (GetParam().built) {
    auto tree = Build(factory, GetParam().body, blackboard);
    EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::SUCCESS);
    return;
  }
  try {
    Build(factory, GetParam().body, blackboard);
    FAIL() << "built";
  } catch (const BT::RuntimeError & error) {
    EXPECT_NE(std::string(error.what()).find("line 1"), std::string::npos) << error.what();
  }
}

// A string entry is accepted by a port of another type and converted on reading, but an int entry
// is refused by a string or double port, even though the blackboard itself can convert int to
// double. In the Switch2 rows only the second child succeeds, so SUCCESS proves that "2" chose
// case_2.
INSTANTIATE_TEST_SUITE_P(Blackboard, EntryType, ::testing::Values(
  EntryTypeCase{"IntReadAsSwitchText", [](BT::Blackboard & bb) {bb.set("state", 2);},
    R"(<Switch2 variable="{state}" case_1="1" case_2="2">)"
    "<AlwaysFailure/><AlwaysSuccess/><AlwaysFailure/></Switch2>", false},
  EntryTypeCase{"IntReadAsDouble", [](BT::Blackboard & bb) {bb.set("x", 1);},
    R"(<HalfOf in="{x}"/>)", false},
  EntryTypeCase{"TextReadAsInt", [](BT::Blackboard & bb) {bb.set("x", std::string("1"));},
    R"(<AddOne in="{x}" out="{y}"/>)", true},
  EntryTypeCase{"TextReadAsSwitchText", [](BT::Blackboard & bb) {bb.set("state", "2");},
    R"(<Switch2 variable="{state}" case_1="1" case_2="2">)"
    "<AlwaysFailure/><AlwaysSuccess/><AlwaysFailure/></Switch2>", true},
  EntryTypeCase{"SameType", [](BT::Blackboard & bb) {bb.set("x", 1.5);},
    R"(<HalfOf in="{x}"/>)", true}
), [](const ::testing::TestParamInfo<EntryTypeCase> & info) {return info.param.title;});

TEST(Blackboard, AnEntryKeepsTheTypeItWasFirstSetWith)
{
  auto blackboard = BT::Blackboard::create();
  blackboard->set("n", 1);
  blackboard->set("n", 2);
  // Strings get no exception when writing: both calls throw, and the entry still holds 2
  // afterwards.
  EXPECT_THROW(blackboard->set("n", 2.5), BT::LogicError);
  EXPECT_THROW(blackboard->set("n", std::string("3")), BT::LogicError);
  EXPECT_EQ(blackboard->get<int>("n"), 2);
}

TEST_F(Ports, TypeClashOfAnOutputThrows)
{
  factory.registerNodeType<WriteHalf>("WriteHalf");
  auto tree = Build(factory, R"(<Sequence><AddOne in="1" out="{r}"/><WriteHalf out="{r}"/>)"
      "</Sequence>");
  // The build passes because WriteHalf's port has no type. On the tick AddOne stores the int 2 in
  // {r}, then writing the double 0.5 throws out of tickRoot instead of giving FAILURE.
  EXPECT_THROW(tree.tickRoot(), BT::LogicError);
}

struct CheckCase
{
  std::string title;
  std::string node;  // the decorator's opening tag
  std::function<void(BT::Blackboard &)> before;
  NodeStatus expected;
  // Needed beside the status, since SUCCESS can come from the child or from return_on_mismatch;
  // only the count tells them apart.
  int child_ticks;
};

void PrintTo(const CheckCase & tc, std::ostream * os) {*os << tc.title;}

class BlackboardCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BlackboardCheck, TicksTheChildOnlyWhenTheValuesAreEqual)
{
  BT::BehaviorTreeFactory factory;
  int ticks = 0;
  // The child always succeeds, so a FAILURE at the root must come from the decorator.
  factory.registerSimpleAction("Child", [&ticks](BT::TreeNode &) {
      ticks++;
      return NodeStatus::SUCCESS;
    });
  auto blackboard = BT::Blackboard::create();
  GetParam().before(*blackboard);
  // Takes the node's ID out of the opening tag to build the closing one. For "<BlackboardCheckInt
  // value_A=..." the space is at index 19, so 18 characters from index 1 give BlackboardCheckInt.
  // The tag must therefore have a space right after the ID.
  const std::string id = GetParam().node.substr(1, GetParam().node.find(' ') - 1);
  auto tree = Build(factory, GetParam().node + "<Child/></" + id + ">", blackboard);
  EXPECT_EQ(tree.tickRoot(), GetParam().expected);
  EXPECT_EQ(ticks, GetParam().child_ticks);
}

// A missing entry counts as a mismatch, not as an exception: the child is not ticked and the
// answer is FAILURE.
INSTANTIATE_TEST_SUITE_P(Decorators, BlackboardCheck, ::testing::Values(
  CheckCase{"IntEqual", R"(<BlackboardCheckInt value_A="{n}" value_B="3">)",
    [](BT::Blackboard & bb) {bb.set("n", 3);}, NodeStatus::SUCCESS, 1},
  CheckCase{"IntDifferent", R"(<BlackboardCheckInt value_A="{n}" value_B="4">)",
    [](BT::Blackboard & bb) {bb.set("n", 3);}, NodeStatus::FAILURE, 0},
  CheckCase{"IntMissingEntry", R"(<BlackboardCheckInt value_A="{n}" value_B="4">)",
    [](BT::Blackboard &) {}, NodeStatus::FAILURE, 0},
  CheckCase{"IntDifferentAnswersAsTold",
    R"(<BlackboardCheckInt value_A="{n}" value_B="4" return_on_mismatch="SUCCESS">)",
    [](BT::Blackboard & bb) {bb.set("n", 3);}, NodeStatus::SUCCESS, 0},
  CheckCase{"DoubleEqual", R"(<BlackboardCheckDouble value_A="{d}" value_B="0.25">)",
    [](BT::Blackboard & bb) {bb.set("d", 0.25);}, NodeStatus::SUCCESS, 1},
  CheckCase{"StringEqual", R"(<BlackboardCheckString value_A="{s}" value_B="docked">)",
    [](BT::Blackboard & bb) {bb.set("s", "docked");}, NodeStatus::SUCCESS, 1},
  CheckCase{"StringDifferent", R"(<BlackboardCheckString value_A="{s}" value_B="docked">)",
    [](BT::Blackboard & bb) {bb.set("s", "moving");}, NodeStatus::FAILURE, 0},
  CheckCase{"BoolEqual", R"(<BlackboardCheckBool value_A="{b}" value_B="true">)",
    [](BT::Blackboard & bb) {bb.set("b", true);}, NodeStatus::SUCCESS, 1}
), [](const ::testing::TestParamInfo<CheckCase> & info) {return info.param.title;});

TEST(SetBlackboardNode, WritesTheValue)
{
  BT::BehaviorTreeFactory factory;
  auto blackboard = BT::Blackboard::create();
  // output_key is the entry's name, written without braces. The value is stored as text, and the
  // get<int> below converts it.
  auto tree = Build(factory, R"(<SetBlackboard value="42" output_key="answer"/>)", blackboard);
  EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::SUCCESS);
  EXPECT_EQ(blackboard->get<int>("answer"), 42);
}

}  // namespace
