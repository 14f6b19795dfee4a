"""The soak and fault test that scripts/soak runs: the stand-in stack
(stack), the schedule of faults with its checks (schedule), and the report
(report)."""
