#include "common_util/grpc/grpc_channel.h"

#include <fstream>
#include <iterator>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "common_util/fixed_paths.h"

namespace common_util
{

namespace
{

// Whole file content; false when the path is empty or the file cannot be opened.
bool ReadWholeFile(const std::string & path, std::string * content)
{
  if (path.empty()) {
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    return false;
  }
  content->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace

GrpcChannel MakeGrpcChannel(const GrpcChannelSettings & settings)
{
  GrpcChannel result;
  const std::string certificates = ResolveConfiguredPath(settings.root_certificates_path);
  std::string roots;
  if (ReadWholeFile(certificates, &roots)) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = roots;
    result.channel = grpc::CreateChannel(settings.target, grpc::SslCredentials(options));
    result.security = GrpcChannelSecurity::kTls;
    return result;
  }
  if (!settings.root_certificates_path.empty() || !settings.allow_insecure) {
    result.problem = "No file or no content in " + certificates;
  }
  if (settings.allow_insecure) {
    result.channel = grpc::CreateChannel(settings.target, grpc::InsecureChannelCredentials());
    result.security = GrpcChannelSecurity::kInsecure;
  }
  return result;
}

}  // namespace common_util
