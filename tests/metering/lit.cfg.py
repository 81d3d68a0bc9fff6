# The metering pass on small IR inputs: every .ll file here carries its own RUN lines,
# run by lit (from llvm-14-tools) with opt, FileCheck and not from the LLVM tools folder.
# CMake runs the suite as one test and passes:
#   plugin     the metering pass plugin (the build machine's, also in a cross build)
#   llvm_tools the folder of opt, FileCheck and not
#   exec_root  where lit may write (it writes nothing into the sources)
import os

import lit.formats

config.name = "metering_pass"
config.test_format = lit.formats.ShTest(execute_external=True)
config.suffixes = [".ll"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = lit_config.params["exec_root"]
config.substitutions.append(("%plugin", lit_config.params["plugin"]))
config.environment["PATH"] = os.pathsep.join(
    [lit_config.params["llvm_tools"], config.environment.get("PATH", "")])
