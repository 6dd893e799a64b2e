// Holds participant numbers of its DDS domain: makes as many participants as its argument says
// (one by default), each numbered as every process of ours numbers it, prints
// "holding <number>..." and waits; SIGTERM or SIGINT closes them and ends it. With
// "--node-in-domain <domain>", it makes one node instead, of a context whose init options set that
// domain, and prints "node up".
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dds_participant.hpp"
#include "rclcpp/rclcpp.hpp"

using rclcpp::detail::dds::DomainParticipant;
using rclcpp::detail::dds::DomainParticipantFactory;

int main(int argc, char ** argv)
{
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);  // before any thread starts
  if (argc > 2 && std::string(argv[1]) == "--node-in-domain") {
    rclcpp::InitOptions options;
    options.set_domain_id(static_cast<size_t>(std::atoi(argv[2])));
    rclcpp::init(1, argv, options, rclcpp::SignalHandlerOptions::None);
    auto node = std::make_shared<rclcpp::Node>("options_domain");
    std::printf("node up\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    node.reset();
    rclcpp::shutdown();
    return 0;
  }
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  const auto settings = rclcpp::detail::DdsSettings::FromEnvironment();
  auto * factory = DomainParticipantFactory::get_instance();
  std::vector<DomainParticipant *> held;
  std::string numbers;
  for (int i = 0; i < count; ++i) {
    const auto qos = rclcpp::detail::ParticipantQos(settings);
    auto * participant = rclcpp::detail::CreateParticipant(settings.domain_id, qos);
    if (participant == nullptr) {
      std::fprintf(stderr, "cannot create participant %d\n", i);
      return 1;
    }
    held.push_back(participant);
    numbers += " " + std::to_string(participant->get_qos().wire_protocol().participant_id);
  }
  std::printf("holding%s\n", numbers.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&ending, &signal);
  for (auto * participant : held) {
    factory->delete_participant(participant);
  }
  rclcpp::shutdown();
  return 0;
}
