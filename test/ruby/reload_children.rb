# Shared by the suites whose children load the extension more than once (interrupted loads, reloads): the
# helpers, the hooks file a child requires, and how many objects a child makes between loads.
require_relative "helper"
require "json"

module ReloadChildren
  include VelquinTest

  HOOKS_RB = File.expand_path("velquin_hooks", __dir__)
  OBJECTS = VelquinTest.rounds(20_000, sanitized: 5_000, stressed: 5_000)
end
