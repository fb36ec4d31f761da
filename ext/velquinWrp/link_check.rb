# frozen_string_literal: true

# Runs the link of the velquinWrp extension (or of its link check), which links with --no-undefined; when
# the velquin library lacks symbols the binding calls, says which, after the linker's own output. With
# --probe, the command itself links without libruby (a portable build): the same objects are first linked
# into a probe beside the output with --no-undefined and the given libruby arguments, then the command runs.
#   ruby link_check.rb LIBRARY [--probe LIBRUBY_ARGS] -- COMMAND [ARG...]
require "open3"
require "shellwords"

library, *rest = ARGV
probe_args = rest.first == "--probe" ? rest.slice!(0, 2).last.shellsplit : nil
separator, *command = rest
abort "usage: ruby link_check.rb LIBRARY [--probe LIBRUBY_ARGS] -- COMMAND [ARG...]" unless separator == "--" && !command.empty?

# Runs a link; on failure names what the library lacks and exits with the linker's status.
def link(command, library)
  output, status = Open3.capture2e(*command)
  $stderr.write(output)
  return if status.success?

  # GNU ld quotes with `' or, in a UTF-8 locale, with typographic quotes.
  missing = output.scan(/undefined reference to [`'\u2018]([^'\u2019]+)['\u2019]/).flatten.uniq
  unless missing.empty?
    warn "velquinWrp: linked against #{library}, the binding's calls stay undefined: #{missing.join(', ')}. " \
         "Is it velquin's library, of the TestIF.h it was built with?"
  end
  exit(status.exitstatus || 1)
end

if probe_args
  out = command.index("-o") or abort "link_check.rb: no -o in the link command"
  probe = "#{command[out + 1]}.probe"
  probe_command = command.dup.tap { |c| c[out + 1] = probe } + ["-Wl,--no-undefined", *probe_args]
  link(probe_command, library)
  File.delete(probe)
end
link(command, library)
