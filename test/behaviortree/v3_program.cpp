// An ordinary program written against the library's version 3 API: it includes only the library's
// headers and leans on what they bring (std::thread, std::strlen), as such programs do.
#include <behaviortree_cpp_v3/bt_factory.h>
#include <behaviortree_cpp_v3/xml_parsing.h>

namespace v3_program
{
namespace
{

// A value with no default constructor, kept on the blackboard.
struct Heading
{
  explicit Heading(double value) : degrees(value) {}
  double degrees;
};

class Turn : public BT::SyncActionNode
{
public:
  Turn(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<int>("degrees")};}
  BT::NodeStatus tick() override
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return getInput<int>("degrees").value() == 90 ? BT::NodeStatus::SUCCESS :
           BT::NodeStatus::FAILURE;
  }
};

const char * const kTrees = R"(
<root main_tree_to_execute="Main">
  <BehaviorTree ID="Main"><Turn degrees="90"/></BehaviorTree>
  <BehaviorTree ID="Aside"><AlwaysFailure/></BehaviorTree>
</root>)";

}  // namespace

// What the program saw, one word per step, for the test to compare.
std::string RunProgram()
{
  std::string seen;
  auto blackboard = BT::Blackboard::create();
  blackboard->set("heading", Heading(90.0));
  seen += blackboard->get<Heading>("heading").degrees == 90.0 ? "heading " : "no-heading ";

  BT::NodeConfiguration config;
  config.blackboard = blackboard;
  blackboard->set("degrees", 90);
  BT::assignDefaultRemapping<Turn>(config);
  Turn by_hand("by_hand", config);
  seen += by_hand.executeTick() == BT::NodeStatus::SUCCESS ? "remapped " : "not-remapped ";

  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<Turn>("Turn");
  BT::XMLParser parser(factory);
  parser.loadFromText(kTrees);
  for (const auto & id : parser.registeredBehaviorTrees()) {
    seen += id + " ";
  }
  BT::Tree tree = parser.instantiateTree(BT::Blackboard::create());
  seen += tree.tickRoot() == BT::NodeStatus::SUCCESS ? "main-ran " : "main-failed ";
  BT::Tree aside = parser.instantiateTree(BT::Blackboard::create(), "Aside");
  seen += aside.tickRoot() == BT::NodeStatus::FAILURE ? "aside-ran " : "aside-wrong ";

  const std::string model = BT::writeTreeNodesModelXML(factory);
  seen += model.find("<Action ID=\"Turn\">") != std::string::npos &&
    model.find("<input_port name=\"degrees\" type=\"int\"/>") != std::string::npos &&
    model.find("Sequence") == std::string::npos ? "model " : "no-model ";

  std::unordered_map<std::string, BT::NodeType> known;
  for (const auto & [id, manifest] : factory.manifests()) {
    known[id] = manifest.type;
  }
  BT::VerifyXML(kTrees, known);
  try {
    BT::VerifyXML("<root><BehaviorTree ID=\"X\"><Unknown/></BehaviorTree></root>", known);
    seen += "unknown-passed";
  } catch (const BT::RuntimeError & error) {
    seen += std::strlen(error.what()) > 0 ? "unknown-refused" : "unknown-silent";
  }
  return seen;
}

}  // namespace v3_program
