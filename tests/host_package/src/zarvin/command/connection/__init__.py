# The host owns this package marker; the driver ships none.
OWNER = "zarvin-host-fixture"
