// protoc plugin that turns every service of a .proto file into a typed client
// class with one operation per procedure, so that no call body is written by
// hand. Output: <file>.client.h next to the generated messages.
//
//   class KelvoServiceClient {
//    public:
//     explicit KelvoServiceClient(std::shared_ptr<kelvo::UnaryCaller>);
//     kelvo::Result<ListBotsResponse> ListBots(const kelvo::Context&, const ListBotsRequest&) const;
//   };

#include <memory>
#include <string>

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::ServiceDescriptor;
using google::protobuf::compiler::GeneratorContext;

std::string stripProto(const std::string& name) {
  const std::string ext = ".proto";
  if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    return name.substr(0, name.size() - ext.size());
  return name;
}

// "kelvo.v1.ListBotsRequest" -> "::kelvo::v1::ListBotsRequest"
std::string cppType(const Descriptor* d) {
  std::string out = "::";
  for (char c : d->full_name()) {
    if (c == '.')
      out += "::";
    else
      out += c;
  }
  return out;
}

std::string cppNamespace(const std::string& package) {
  std::string out;
  for (char c : package) {
    if (c == '.')
      out += "::";
    else
      out += c;
  }
  return out;
}

class ClientGenerator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const FileDescriptor* file, const std::string&, GeneratorContext* context,
                std::string*) const override {
    if (file->service_count() == 0) return true;
    const std::string base = stripProto(file->name());
    std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> stream(context->Open(base + ".client.h"));
    google::protobuf::io::Printer p(stream.get(), '$');

    p.Print("// Generated from $file$ by protoc-gen-kelvoclient. Do not edit.\n", "file", file->name());
    p.Print("#pragma once\n\n#include <memory>\n#include <string_view>\n\n");
    p.Print("#include \"$base$.pb.h\"\n", "base", base);
    for (int i = 0; i < file->dependency_count(); ++i)
      p.Print("#include \"$dep$.pb.h\"\n", "dep", stripProto(file->dependency(i)->name()));
    p.Print("#include \"core/unary_caller.h\"\n#include \"core/context.h\"\n#include \"core/error.h\"\n\n");
    p.Print("namespace $ns$ {\n\n", "ns", cppNamespace(file->package()));

    for (int s = 0; s < file->service_count(); ++s) {
      const ServiceDescriptor* svc = file->service(s);
      p.Print("// Client of $full$: one operation per procedure.\n", "full", svc->full_name());
      p.Print("class $name$Client {\n public:\n", "name", svc->name());
      p.Indent();
      p.Print("static constexpr std::string_view kServiceName = \"$full$\";\n", "full", svc->full_name());
      p.Print(
          "explicit $name$Client(std::shared_ptr<::kelvo::UnaryCaller> caller) : caller_(std::move(caller)) {}\n\n",
          "name", svc->name());
      for (int m = 0; m < svc->method_count(); ++m) {
        const auto* method = svc->method(m);
        p.Print(
            "::kelvo::Result<$resp$> $method$(const ::kelvo::Context& ctx, const $req$& req) const {\n"
            "  $resp$ resp;\n"
            "  auto r = caller_->call(ctx, kServiceName, \"$method$\", req, &resp);\n"
            "  if (!r) return std::unexpected(std::move(r).error());\n"
            "  return resp;\n"
            "}\n",
            "resp", cppType(method->output_type()), "req", cppType(method->input_type()), "method",
            method->name());
      }
      p.Outdent();
      p.Print("\n private:\n  std::shared_ptr<::kelvo::UnaryCaller> caller_;\n};\n\n");
    }
    p.Print("}  // namespace $ns$\n", "ns", cppNamespace(file->package()));
    return !p.failed();
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  ClientGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
