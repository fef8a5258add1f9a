"""The one harness of the Windows-side tests: the table of what each program
must do (behaviour), the build tree's paths (config), Wine prefixes and runs
(wine), installation folders and what the stand-ins recorded there
(installation), a person's view of a run (person), the PE file reader (pe)
and the sample packages (packages). Suites import it the ordinary way:
ctest and the tools put tests/harness on PYTHONPATH."""
