#pragma once
// The YAML side of manifests: the documents of a manifest are read one at a
// time through `YamlDocumentStream` (core/yaml_document.h), each a tree of
// values typed the way a Go YAML reader types values it decodes into
// interface{}. `apply` acts on a document before it reads the next, so a
// fault in a later document leaves the earlier ones applied. Here: the text a
// Go program prints for such a value.

#include <string>

#include "core/yaml_document.h"

namespace kelvo::manifest {

using kelvo::YamlDocumentStream;
using kelvo::YamlLimits;
using kelvo::YamlNode;
using kelvo::YamlNodePtr;

// fmt's "%v" of the value a Go reader decodes into interface{}: text as is,
// true/false, decimal integers, floats in the shortest form that reads back
// (exponent form below 1e-4 and from 1e+06), "<nil>", "[a b]" for lists and
// "map[k:v]" with keys in ascending order for mappings.
std::string formatGoValue(const YamlNode& v);

}  // namespace kelvo::manifest
