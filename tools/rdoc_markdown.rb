# frozen_string_literal: true

# Loaded into YARD (.yardopts) and rdoc (make docs) for their HTML: the Markdown pages keep what they show on
# GitHub. Their links to a section (#two-commands) use the ids GitHub derives from the headings, which rdoc
# does not make (it writes label-Two+commands), so each heading carries that id as well. Their pictures are
# Markdown images, which ri shows as one plain line; rdoc 6.4 drops an image's alt text, so for HTML each
# picture on a line of its own becomes the HTML picture it stands for.
require "cgi"
require "rdoc"

module VelquinWrpMarkdown
  # GitHub's rule: lower case, punctuation other than "-" and "_" dropped, each space a "-".
  def self.github_id(text)
    CGI.unescapeHTML(text.gsub(/<[^>]*>/, "")).strip.downcase.gsub(/[^\p{Word}\- ]/, "").tr(" ", "-")
  end

  module Headings
    def accept_heading(heading)
      @res << %(\n<span id="#{CGI.escapeHTML(VelquinWrpMarkdown.github_id(heading.plain_html))}"></span>)
      super
    end
  end

  module Pictures
    def parse(markdown)
      super(markdown.gsub(/^!\[([^\]\n]+)\]\(([^)\s]+)\)$/) do
        %(<p><img src="#{CGI.escapeHTML(Regexp.last_match(2))}" alt="#{CGI.escapeHTML(Regexp.last_match(1))}"></p>)
      end)
    end
  end
end
RDoc::Markup::ToHtml.prepend(VelquinWrpMarkdown::Headings)
RDoc::Markdown.prepend(VelquinWrpMarkdown::Pictures)
