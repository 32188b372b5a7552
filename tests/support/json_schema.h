// korvane-mode's JSON documents checked against the schema file by a validator of their
// own (Debian's python3-jsonschema), so that the schema, not the tool, is the truth.
#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "test_files.h"

namespace testsupport {

// Empty when every document of the array follows the schema; else the validator's words.
inline std::string SchemaComplaint(const std::string& schemaPath, const nlohmann::json& documents) {
  const TemporaryFolder folder;
  const std::string path = folder.Path() + "/documents.json";
  std::ofstream(path) << documents.dump();
  const ProgramRun check = RunProgram(
      {"/usr/bin/python3", "-c",
       "import json, sys, jsonschema\n"
       "schema = json.load(open(sys.argv[1]))\n"
       "for document in json.load(open(sys.argv[2])):\n"
       "    jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)\n",
       schemaPath, path});
  return check.status == 0 ? std::string() : "status " + std::to_string(check.status) + ": " + check.err;
}

}  // namespace testsupport
