# frozen_string_literal: true

# Runs the link of the velquinWrp extension (or of its link check), which links with --no-undefined; when
# the velquin library lacks symbols the binding calls, says which, after the linker's own output.
#   ruby link_check.rb LIBRARY -- COMMAND [ARG...]
require "open3"

library, separator, *command = ARGV
abort "usage: ruby link_check.rb LIBRARY -- COMMAND [ARG...]" unless separator == "--" && !command.empty?

output, status = Open3.capture2e(*command)
$stderr.write(output)
exit 0 if status.success?

# GNU ld quotes with `' or, in a UTF-8 locale, with typographic quotes.
missing = output.scan(/undefined reference to [`'\u2018]([^'\u2019]+)['\u2019]/).flatten.uniq
unless missing.empty?
  warn "velquinWrp: linked against #{library}, the binding's calls stay undefined: #{missing.join(', ')}. " \
       "Is it velquin's library, of the TestIF.h it was built with?"
end
exit(status.exitstatus || 1)
