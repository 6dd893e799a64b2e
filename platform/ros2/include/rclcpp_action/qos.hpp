/*
 * Defines the option records for action clients and servers, plus functions that return them
 * filled with defaults. A caller can change single fields before passing a record to
 * create_client() or create_server(). The server applies each profile to the service or topic its
 * field names.
 */
#ifndef RCLCPP_ACTION__QOS_HPP_
#define RCLCPP_ACTION__QOS_HPP_

#include "rcl/time.h"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

// The option records of the C action layer that the C++ API takes by reference.

/// Status topic: reliable, the last array kept for late joiners.
static const rmw_qos_profile_t rcl_action_qos_profile_status_default = {
  RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
  RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL, RMW_QOS_DEADLINE_DEFAULT, RMW_QOS_LIFESPAN_DEFAULT,
  RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT, RMW_QOS_LIVELINESS_LEASE_DURATION_DEFAULT, false};

typedef struct rcl_action_client_options_s
{
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
} rcl_action_client_options_t;

// The cancel profile precedes the result profile here, the reverse of the client's record, so
// positional initialisers cannot be shared between the two.
typedef struct rcl_action_server_options_s
{
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
  /// How long a finished goal's result stays available.
  rcl_duration_t result_timeout;
} rcl_action_server_options_t;

inline rcl_action_client_options_t rcl_action_client_get_default_options(void)
{
  // Starts uninitialised, so each field needs its assignment below, including any field added
  // later.
  rcl_action_client_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  return options;
}

inline rcl_action_server_options_t rcl_action_server_get_default_options(void)
{
  rcl_action_server_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  // A depth of one is enough because each status message the server publishes lists all the goals
  // it holds.
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  // 15 * 60 = 900 seconds, stored as 900,000,000,000 nanoseconds. The server drops an ended goal
  // only while handling a later request, so a result can outlast this.
  options.result_timeout.nanoseconds = RCL_S_TO_NS(15 * 60);
  return options;
}

#endif  // RCLCPP_ACTION__QOS_HPP_
